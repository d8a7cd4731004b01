// libVEKDatabaseDll.so: the installer service's certificate database.
//
// The database is an SQLite file holding
//   Certificate_Table(Certificate TEXT PRIMARY KEY NOT NULL)
// with one row per allowed signer subject (the service's subject string).
//
// The service's calls, in this order, for each check:
//   DLL_GetSeed(seed)      16 random bytes of the service
//   DLL_SendKey(&pointer)  the module writes its transform of the seed
//                          (AES-128-CBC, module key and IV) into the 16
//                          bytes the pointer refers to
//   DLL_Service(0, 1, database, timeout_ms, request_size, request,
//               &result_size, result)
// The request is the name text and then the query, each UTF-16LE with a
// terminating zero. Only the query
//   SELECT * FROM Certificate_Table WHERE Certificate = '<subject>'
// is understood, the subject with its apostrophes doubled; it is run with
// the subject bound as a parameter, never as SQL text. Returns 0 listed,
// 1 invalid query (or request), 2 not listed (also: no database), 3 no
// seed/key exchange before. The result buffer (at least 5 bytes) receives
// the number of matching rows (32-bit little-endian) and, at byte 4, the
// value 2 that marks an answer of this module.
//
// The administrator's entry points (0 on success, else an SQLite error
// code or -1): DLL_ListSubjects calls `sink` once per subject in order;
// DLL_AddSubject (creating the database and table as needed, mode 0644)
// and DLL_RemoveSubject (1 when the subject was not listed).
//
// The keys come from the service key file of the context (built-in values
// when it does not exist). Thread-safe: the seed state is guarded.
#pragma once

extern "C" {
int DLL_GetSeed(const unsigned char* seed);
int DLL_SendKey(unsigned char** key);
int DLL_Service(int a, int b, const char* database, int timeout_ms, int request_size, const unsigned char* request,
                int* result_size, unsigned char* result);
int DLL_ListSubjects(const char* database, void (*sink)(const char* subject, void* context), void* context);
int DLL_AddSubject(const char* database, const char* subject);
int DLL_RemoveSubject(const char* database, const char* subject);
}
