// The identifiers of every text that the language modules serve, with the
// conversions of the format texts. Every module must serve every identifier
// of kVekResourceIds; a format text must have exactly the conversion list
// given here (see platform/format.h: 's' text, 'd' signed and 'u' unsigned
// integer; length modifiers such as %I64d are allowed and ignored).
//
// "Followed by X" means X comes right after the text as it stands, so blanks
// at the start or end of such texts matter; "put after X" means the text
// comes right after X. Progress records carry the identifier and the
// arguments; engine/VekUpdateProgress.h (VekRenderProgressText) puts them
// together as these comments say, and every argument beyond those named
// follows after ": ".
//
// Load plain texts with VekLoadText and format texts with VekFormatText; both
// use the current language module and fall back to English.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/resources.h"

// --- Tray application: main window, tabs, About box ---
constexpr int kIdsTabStatus = 99;               // caption of tab 0 (Status)
constexpr int kIdsAboutMenuItem = 101;          // system-menu entry of the About box; format "%s": tool name
constexpr int kIdsTabInstallerSettings = 103;   // caption of tab 1
constexpr int kIdsTabConnectionSettings = 104;  // caption of tab 2
constexpr int kIdsTabInstallations = 105;       // caption of tab 3
constexpr int kIdsCloseToolQuestion = 112;      // question before the tool is closed from the tray menu
constexpr int kIdsConfirmCaption = 113;         // caption of the close question and of the empty-download-folder question
constexpr int kIdsSaveChangesCaption = 118;     // caption of the save question when a changed page is left
constexpr int kIdsSaveChangesQuestion = 119;    // yes/no/cancel question: save the changes of the page?
constexpr int kIdsAboutTitle = 132;             // About box title, followed directly by the tool name
constexpr int kIdsAnotherInstanceRunning = 1068;  // start-up: another instance already runs on this machine
constexpr int kIdsTrayMenuShow = 20000;         // tray menu: show the main window
constexpr int kIdsTrayMenuClose = 20001;        // tray menu: close the tool
constexpr int kIdsTrayMenuAbout = 20002;        // tray menu: About box
constexpr int kIdsNoNotificationArea = 20003;   // the desktop has no notification area: the window is shown instead
constexpr int kIdsOkButton = 20004;             // OK button of the About box and of small dialogs
constexpr int kIdsNoDownloadFolder = 20005;     // Status page: no download folder is configured, nothing can be checked

// --- Status page ---
constexpr int kIdsUpdatesAvailable = 116;       // format "%d %s": installer count, product name
constexpr int kIdsEngineError = 131;            // line shown when the engine reports an error
constexpr int kIdsDestinationNotCreated = 139;  // format "%s": download folder the user declined to create
constexpr int kIdsCheckNowButton = 20010;      // button: check for updates now
constexpr int kIdsCurrentStepLabel = 20011;    // label of the current step's progress bar
constexpr int kIdsTotalProgressLabel = 20012;  // label of the total progress bar
constexpr int kIdsTransferRateLabel = 20013;   // label of the transfer rate
constexpr int kIdsNoUpdateFound = 1067;         // no update found (also the cyclic check's action, unknown status)
constexpr int kIdsFtpNoHostname = 30001;        // FTP connect result 1: no server name
constexpr int kIdsFtpDnsFailed = 30002;         // FTP connect result 2: name lookup failed
constexpr int kIdsFtpDnsTimeout = 30003;        // FTP connect result 3: name lookup timed out
constexpr int kIdsFtpConnectAborted = 30005;    // FTP connect results 4 and 5: aborted or internal failure
constexpr int kIdsFtpConnectTimeout = 30006;    // FTP connect result 6: connection timed out
constexpr int kIdsFtpConnectRejected = 30007;   // FTP connect result 7: connection rejected
constexpr int kIdsFtpConnectFailed = 30008;     // FTP connect result 8: failed, no reason known
constexpr int kIdsNoInternetConnection = 30009;  // the machine has no network connection
constexpr int kIdsFtpTlsInternal = 30100;       // FTP connect result 100: TLS internal error
constexpr int kIdsFtpTlsStart = 30101;          // FTP connect result 101: TLS set-up could not start
constexpr int kIdsFtpTlsUnexpected = 30102;     // FTP connect result 102: unexpected TLS answer
constexpr int kIdsFtpTlsHandshake = 30103;      // FTP connect result 103: TLS handshake failed
constexpr int kIdsFtpTlsNoCertificate = 30104;  // FTP connect result 104: no server certificate
constexpr int kIdsFtpNoGreeting = 30200;        // FTP connect result 200: no greeting from the server
constexpr int kIdsFtpAuthTlsFailed = 30201;     // FTP connect result 201: AUTH TLS/SSL refused
constexpr int kIdsFtpBusy = 30300;              // FTP connect result 300: another operation is running
constexpr int kIdsFtpLoginFailed = 30301;       // FTP connect result 301: login refused
constexpr int kIdsFtpTransferFailed = 30400;    // FTP result 400: transfer or folder change failed
constexpr int kIdsFtpUploadFailed = 30401;      // FTP result 401: upload failed
constexpr int kIdsFtpLocalFolderFailed = 30402;  // FTP result 402: local folder could not be created
constexpr int kIdsFtpNoConnection = 30403;      // FTP result 403: no connection could be made
constexpr int kIdsHttpNotFound = 40404;         // HTTP status 404
constexpr int kIdsServerUnreachable = 40405;    // engine error with the message "-1"

// --- Installations page ---
constexpr int kIdsInstallationsCaption = 127;   // caption of the three messages below
constexpr int kIdsCannotUpgrade = 128;          // the chosen upgrade entry has no downloaded product folder
constexpr int kIdsCannotDowngrade = 129;        // the chosen downgrade entry has no downloaded product folder
constexpr int kIdsCannotReinstall = 130;        // the chosen reinstallation entry has no downloaded product folder
constexpr int kIdsUpgradeListLabel = 20400;    // label of the list of products with an upgrade
constexpr int kIdsDowngradeListLabel = 20401;  // label of the list of products that can be downgraded
constexpr int kIdsReinstallListLabel = 20402;  // label of the list of installed products (double click: reinstall)
constexpr int kIdsUpgradeButton = 20403;       // button: upgrade the selected product
constexpr int kIdsDowngradeButton = 20404;     // button: downgrade the selected product

// --- Installer settings page ---
constexpr int kIdsBrowseDownloadDirTitle = 111;   // title of the folder browser for the download folder
constexpr int kIdsCreateFolderCaption = 114;      // caption of the create-folder question
constexpr int kIdsCreateFolderQuestion = 115;     // format "%s": folder; create the missing folder? (also FTP and HTTP sources)
constexpr int kIdsBrowseDistributionFolderTitle = 117;  // title of the folder browser for a distribution folder
constexpr int kIdsEmptyDownloadDirQuestion = 134;  // format "%d %s": entry count, folder; empty it?
constexpr int kIdsDownloadDirAlreadyEmpty = 135;   // format "%s": folder
constexpr int kIdsDownloadDirEmptied = 136;        // format "%d %s": entry count, folder
constexpr int kIdsEmptyDownloadDirFailed = 137;    // the download folder could not be emptied
constexpr int kIdsDownloadDirMissing = 138;        // format "%s": folder
constexpr int kIdsPathAlreadyListed = 141;         // the distribution path is already in the list
constexpr int kIdsEmptyDownloadDirTooltip = 142;   // tooltip of the empty-download-folder button
constexpr int kIdsMoveDownloadsQuestion = 1065;    // move the old download folder's content to the new one?
constexpr int kIdsMoveDownloadsCaption = 1066;     // caption of that question
constexpr int kIdsDownloadDirLabel = 20200;         // label of the download folder
constexpr int kIdsBrowseButton = 20201;             // button: choose the download folder
constexpr int kIdsEmptyDownloadDirButton = 20202;   // button: empty the download folder (tooltip 142)
constexpr int kIdsDistributionLabel = 20203;        // label of the distribution kind
constexpr int kIdsDistributionFtp = 20204;          // distribution kind 0: FTP server
constexpr int kIdsDistributionRemovable = 20205;    // distribution kind 1: removable drive
constexpr int kIdsDistributionFolder = 20206;       // distribution kind 2: folder
constexpr int kIdsDistributionHttp = 20207;         // distribution kind 3: HTTP server
constexpr int kIdsDistributionPathsLabel = 20208;   // label of the distribution paths
constexpr int kIdsAddPathButton = 20209;            // button: add a distribution path
constexpr int kIdsRemovePathButton = 20210;         // button: remove the selected distribution path
constexpr int kIdsManifestFolderButton = 20211;     // button: menu of the manifest-folder check
constexpr int kIdsDriveLabel = 20212;               // label of the removable drive
constexpr int kIdsIntervalLabel = 20213;            // label of the update check interval
constexpr int kIdsIntervalFourHours = 20214;        // interval 0: every four hours
constexpr int kIdsIntervalOnce = 20215;             // interval 1: one check after the start
constexpr int kIdsIntervalDaily = 20216;            // interval 2: once a day
constexpr int kIdsInstallModeLabel = 20217;         // label of the installation mode
constexpr int kIdsInstallOnRequest = 20218;         // installation mode 0
constexpr int kIdsInstallDownloadOnly = 20219;      // installation mode 1
constexpr int kIdsInstallAutomatically = 20220;     // installation mode 2
constexpr int kIdsSyncActiveCheck = 20221;          // check box: synchronisation active
constexpr int kIdsAvailableLanguagesLabel = 20222;  // label of the available document languages
constexpr int kIdsSelectedLanguagesLabel = 20223;   // label of the selected document languages
constexpr int kIdsAddLanguageButton = 20224;        // button: move a language to the selected ones
constexpr int kIdsRemoveLanguageButton = 20225;     // button: move a language back
constexpr int kIdsDefaultLanguageLabel = 20226;     // label of the default language
constexpr int kIdsManifestFolderCheckOn = 20227;    // manifest-folder menu: check it once a month
constexpr int kIdsManifestFolderCheckOff = 20228;   // manifest-folder menu: never check it
constexpr int kIdsAddFolderTitle = 20229;           // title of the dialog that asks for a server folder
constexpr int kIdsAddFolderLabel = 20230;           // label of its edit
constexpr int kIdsMoveDownloadsUndone = 20231;      // format "%s %s": entry that could not be moved, old folder; the move was undone
constexpr int kIdsMoveDownloadsSplit = 20232;       // format "%s %s %s": entry that could not be moved, new folder, old folder; some files stay in the new folder

// --- Connection settings page ---
constexpr int kIdsSystemProxyFailed = 120;         // system proxy failed with SOCKS4 and SOCKS5
constexpr int kIdsSystemProxyFailedCaption = 121;  // its caption
constexpr int kIdsConnectionEstablished = 122;     // system proxy worked after the SOCKS switch; also caption of 126
constexpr int kIdsSystemProxyCaption = 123;        // caption of the system-proxy success message
constexpr int kIdsConnectionFailedCaption = 124;   // caption of 125
constexpr int kIdsConnectionFailed = 125;          // the connection test failed
constexpr int kIdsConnectionSucceeded = 126;       // the connection test succeeded
constexpr int kIdsRetryWithSystemProxy = 22137;    // connection lost: retry through the system proxy?
// Its controls.
constexpr int kIdsConnServerLabel = 20300;          // label of the server combo box
constexpr int kIdsConnConfigurationLabel = 20301;   // label of the proxy configuration combo box
constexpr int kIdsConnTypeLabel = 20302;            // label of the connection type combo box
constexpr int kIdsConnTypeDirect = 20303;           // connection type 0
constexpr int kIdsConnTypeSocks4 = 20304;           // connection type 1
constexpr int kIdsConnTypeSocks5 = 20305;           // connection type 2
constexpr int kIdsConnTypeProxyServer = 20306;      // connection type 3
constexpr int kIdsConnTypeSystemProxy = 20307;      // connection type 4
constexpr int kIdsConnProxyLabel = 20308;           // heading of the proxy or SOCKS server fields
constexpr int kIdsConnHostLabel = 20309;            // label of the proxy host
constexpr int kIdsConnPortLabel = 20310;            // label of the proxy port
constexpr int kIdsConnUserLabel = 20311;            // label of the proxy user name
constexpr int kIdsConnPasswordLabel = 20312;        // label of the proxy password
constexpr int kIdsConnLoginMethodLabel = 20313;     // label of the FTP proxy login method
constexpr int kIdsConnTakeSystemProxyButton = 20314;  // button: take the system proxy
constexpr int kIdsConnTestButton = 20315;           // button: test the connection

// --- Engine: progress actions and questions ---
constexpr int kIdsDownloadBegins = 10000;     // followed directly by the path (transfer start; file sources: file missing)
constexpr int kIdsDownloadEnds = 10001;       // then " ", the path, " " and 10029
constexpr int kIdsUploadBegins = 10002;       // followed directly by the path
constexpr int kIdsUploadEnds = 10003;         // then " ", the path, " " and 10029
constexpr int kIdsFileDamaged = 10004;        // a downloaded file failed its check and is fetched again
constexpr int kIdsDownloadFailed = 10005;     // alone, or followed by the remote path
constexpr int kIdsDecryptFailed = 10006;      // a downloaded file could not be decrypted
constexpr int kIdsFetchingManifests = 10007;  // manifests are being fetched
constexpr int kIdsAnalysingManifests = 10008;  // manifests are being analysed
constexpr int kIdsInstallerStarts = 10009;    // followed by the installer's file name
constexpr int kIdsInstallerSucceeded = 10010;  // put after the installer's file name
constexpr int kIdsInstallerFailed = 10011;    // put after the installer's file name
constexpr int kIdsLogUploadBegins = 10012;    // followed by the log file's path
constexpr int kIdsLogUploaded = 10013;        // put after the log file's path
constexpr int kIdsNotEnoughDiskSpace = 10014;  // format "%s %I64d %I64d": drive, required MB, free MB
constexpr int kIdsDownloadAborted = 10015;    // a download was stopped
constexpr int kIdsDownloadQuestion = 10016;   // format "%s %d %s %s": product, installer count, folder, languages
constexpr int kIdsDownloadQuestionCaption = 10017;  // after the tool name and " - "
constexpr int kIdsInstallQuestion = 10018;    // format "%s %d": product, installer count
constexpr int kIdsInstallQuestionCaption = 10019;  // after the tool name and " - "
constexpr int kIdsDownloadComplete = 10020;
constexpr int kIdsDownloadIncomplete = 10021;  // download ended with missing files
constexpr int kIdsReinstallQuestion = 10024;  // format "%s %d %s %s": as 10016, for a reinstallation
constexpr int kIdsReinstallQuestionCaption = 10025;
constexpr int kIdsInstallationStarts = 10026;
constexpr int kIdsVerificationFailed = 10027;  // followed by the installer's file name
constexpr int kIdsInstallationCancelled = 10028;
constexpr int kIdsUnsafeInstallerName = 10045;  // followed by the file name: a manifest name that leads outside its folder or that the download folder cannot hold
constexpr int kIdsInstallerNotPrivate = 10060;  // followed by the file name and the reason: others could change it
constexpr int kIdsTransferSummary = 10029;    // format "%u %u %u": bytes, seconds, bytes per second
constexpr int kIdsCannotStoreFile = 10030;    // followed by the local path
constexpr int kIdsManifestDownloadFailed = 10031;  // fetching the manifests stopped (connection lost)
constexpr int kIdsWaitingForUpdate = 10100;   // the machine-wide update lock is held by another run: waiting
constexpr int kIdsUpdateRunning = 10101;      // the wait for the update lock ended: nothing was updated
constexpr int kIdsUpdateLockFailed = 10102;   // followed by the reason: the update lock file cannot be used
constexpr int kIdsStoreUnreadable = 10103;    // followed by the reason: the installed products cannot be read
constexpr int kIdsDownloadingInstallers = 10104;  // a front end's line when the downloads of a record begin
constexpr int kIdsConnectionTestStarts = 22134;
constexpr int kIdsConnectionTestSucceeded = 22135;
constexpr int kIdsConnectionTestFailed = 22136;  // also: synchronisation pass ends without connection

// --- Folder synchronisation ---
constexpr int kIdsSyncStarts = 10032;
constexpr int kIdsSyncEnds = 10033;
constexpr int kIdsSyncEntryError = 10034;     // followed by the entry number and ")"
constexpr int kIdsSyncServerFolderUnusable = 10035;  // server folder can be neither listed nor created
constexpr int kIdsSyncFileMissing = 10036;    // the synchronisation file is missing
constexpr int kIdsUploadFailed = 10037;       // followed by the local path
constexpr int kIdsSyncFolderDeleted = 10038;  // followed by " " and the folder path
constexpr int kIdsSyncFileDeleted = 10039;    // followed by " " and the file path
constexpr int kIdsKeptBothFiles = 10105;     // a keep-both download stored the server's copy beside the local one
constexpr int kIdsRefusedServerName = 10106;  // followed by the name as the server sent it (it would leave the entry's folder)
constexpr int kIdsCreatingFolder = 40406;     // followed by the folder path
constexpr int kIdsFolderCreated = 40407;
constexpr int kIdsServerFolderNotCreated = 40408;

// --- Engine: why a check checked less than every manifest ---
// Lower-case sentences without a closing stop: front ends put them after
// their own words ("nothing was checked: ...").
constexpr int kIdsNoSourceConfigured = 10110;
constexpr int kIdsNoStrategyConfigured = 10111;
constexpr int kIdsManifestsUnreadable = 10112;  // format "%u %u %s": unreadable, delivered, "path: reason; ..."
constexpr int kIdsManifestMissingLocally = 10113;  // format "%s": download folder
constexpr int kIdsManifestNotFetched = 10114;  // followed by the reason
constexpr int kIdsSourceFailed = 10115;        // followed by the source's error message
constexpr int kIdsCheckFailed = 10116;         // followed by the error
constexpr int kIdsNoManifestFound = 10117;     // followed by the causes, "; " between them
constexpr int kIdsNoDistributionPath = 10118;  // a cause of 10117
constexpr int kIdsEmptyDistributionPath = 10119;  // a cause of 10117
constexpr int kIdsDownloadFolderNoManifest = 10120;  // format "%s %s": folder, manifest folder; a cause of 10117
constexpr int kIdsDistributionPathMissing = 10121;   // format "%s": path; a cause of 10117
constexpr int kIdsManifestsNotCopied = 10122;  // format "%s %s": path, download folder; a cause of 10117
constexpr int kIdsDistributionPathNoManifest = 10123;  // format "%s %s": path, manifest folder; a cause of 10117
constexpr int kIdsNoRemovableDrive = 10124;    // a cause of 10117
constexpr int kIdsNoDriveCarriesManifests = 10125;  // a cause of 10117
constexpr int kIdsDriveCarriesNoManifests = 10126;  // format "%s %s %s": the drive three times; a cause of 10117
constexpr int kIdsFtpUnreachable = 10127;      // format "%d": FTP connect result
constexpr int kIdsManifestListingFailed = 10128;  // format "%s %s": server folder, reason
constexpr int kIdsListingRefusedNameIn = 10129;  // format "%s %s": server folder, name
constexpr int kIdsListingRefusedName = 10130;  // format "%s": name
constexpr int kIdsManifestFolderUnusable = 10131;  // format "%s": local manifest folder
constexpr int kIdsFtpConnectionLost = 10132;
constexpr int kIdsNoFtpFolder = 10133;         // a cause of 10117
constexpr int kIdsNoManifestOnFtpServerIn = 10134;  // format "%s": server folders
constexpr int kIdsNoManifestOnFtpServer = 10135;
constexpr int kIdsServerNoAnswer = 10136;       // the reason follows in parentheses
constexpr int kIdsManifestNotDownloaded = 10137;  // format "%s %s": manifest, reason
constexpr int kIdsNoReply = 10138;             // a reason: the server sent nothing
constexpr int kIdsNoServerFolder = 10139;      // a cause of 10117
constexpr int kIdsNoManifestOnServerIn = 10140;  // format "%s": server folders
constexpr int kIdsNoManifestOnServer = 10141;
constexpr int kIdsManifestListingAnswer = 10142;  // format "%s": the server's answer to the listing
constexpr int kIdsManifestFetchFailed = 10143;  // a reason of 10114

struct CVekResourceIdInfo {
  int id;
  std::string_view conversions;  // "" for a plain text
};

// Every identifier, ascending.
inline constexpr CVekResourceIdInfo kVekResourceIds[] = {
    {kIdsTabStatus, ""},
    {kIdsAboutMenuItem, "s"},
    {kIdsTabInstallerSettings, ""},
    {kIdsTabConnectionSettings, ""},
    {kIdsTabInstallations, ""},
    {kIdsBrowseDownloadDirTitle, ""},
    {kIdsCloseToolQuestion, ""},
    {kIdsConfirmCaption, ""},
    {kIdsCreateFolderCaption, ""},
    {kIdsCreateFolderQuestion, "s"},
    {kIdsUpdatesAvailable, "d,s"},
    {kIdsBrowseDistributionFolderTitle, ""},
    {kIdsSaveChangesCaption, ""},
    {kIdsSaveChangesQuestion, ""},
    {kIdsSystemProxyFailed, ""},
    {kIdsSystemProxyFailedCaption, ""},
    {kIdsConnectionEstablished, ""},
    {kIdsSystemProxyCaption, ""},
    {kIdsConnectionFailedCaption, ""},
    {kIdsConnectionFailed, ""},
    {kIdsConnectionSucceeded, ""},
    {kIdsInstallationsCaption, ""},
    {kIdsCannotUpgrade, ""},
    {kIdsCannotDowngrade, ""},
    {kIdsCannotReinstall, ""},
    {kIdsEngineError, ""},
    {kIdsAboutTitle, ""},
    {kIdsEmptyDownloadDirQuestion, "d,s"},
    {kIdsDownloadDirAlreadyEmpty, "s"},
    {kIdsDownloadDirEmptied, "d,s"},
    {kIdsEmptyDownloadDirFailed, ""},
    {kIdsDownloadDirMissing, "s"},
    {kIdsDestinationNotCreated, "s"},
    {kIdsPathAlreadyListed, ""},
    {kIdsEmptyDownloadDirTooltip, ""},
    {kIdsMoveDownloadsQuestion, ""},
    {kIdsMoveDownloadsCaption, ""},
    {kIdsNoUpdateFound, ""},
    {kIdsAnotherInstanceRunning, ""},
    {kIdsDownloadBegins, ""},
    {kIdsDownloadEnds, ""},
    {kIdsUploadBegins, ""},
    {kIdsUploadEnds, ""},
    {kIdsFileDamaged, ""},
    {kIdsDownloadFailed, ""},
    {kIdsDecryptFailed, ""},
    {kIdsFetchingManifests, ""},
    {kIdsAnalysingManifests, ""},
    {kIdsInstallerStarts, ""},
    {kIdsInstallerSucceeded, ""},
    {kIdsInstallerFailed, ""},
    {kIdsLogUploadBegins, ""},
    {kIdsLogUploaded, ""},
    {kIdsNotEnoughDiskSpace, "s,d,d"},
    {kIdsDownloadAborted, ""},
    {kIdsDownloadQuestion, "s,d,s,s"},
    {kIdsDownloadQuestionCaption, ""},
    {kIdsInstallQuestion, "s,d"},
    {kIdsInstallQuestionCaption, ""},
    {kIdsDownloadComplete, ""},
    {kIdsDownloadIncomplete, ""},
    {kIdsReinstallQuestion, "s,d,s,s"},
    {kIdsReinstallQuestionCaption, ""},
    {kIdsInstallationStarts, ""},
    {kIdsVerificationFailed, ""},
    {kIdsInstallationCancelled, ""},
    {kIdsTransferSummary, "u,u,u"},
    {kIdsCannotStoreFile, ""},
    {kIdsManifestDownloadFailed, ""},
    {kIdsSyncStarts, ""},
    {kIdsSyncEnds, ""},
    {kIdsSyncEntryError, ""},
    {kIdsSyncServerFolderUnusable, ""},
    {kIdsSyncFileMissing, ""},
    {kIdsUploadFailed, ""},
    {kIdsSyncFolderDeleted, ""},
    {kIdsSyncFileDeleted, ""},
    {kIdsUnsafeInstallerName, ""},
    {kIdsInstallerNotPrivate, ""},
    {kIdsWaitingForUpdate, ""},
    {kIdsUpdateRunning, ""},
    {kIdsUpdateLockFailed, ""},
    {kIdsStoreUnreadable, ""},
    {kIdsDownloadingInstallers, ""},
    {kIdsKeptBothFiles, ""},
    {kIdsRefusedServerName, ""},
    {kIdsNoSourceConfigured, ""},
    {kIdsNoStrategyConfigured, ""},
    {kIdsManifestsUnreadable, "u,u,s"},
    {kIdsManifestMissingLocally, "s"},
    {kIdsManifestNotFetched, ""},
    {kIdsSourceFailed, ""},
    {kIdsCheckFailed, ""},
    {kIdsNoManifestFound, ""},
    {kIdsNoDistributionPath, ""},
    {kIdsEmptyDistributionPath, ""},
    {kIdsDownloadFolderNoManifest, "s,s"},
    {kIdsDistributionPathMissing, "s"},
    {kIdsManifestsNotCopied, "s,s"},
    {kIdsDistributionPathNoManifest, "s,s"},
    {kIdsNoRemovableDrive, ""},
    {kIdsNoDriveCarriesManifests, ""},
    {kIdsDriveCarriesNoManifests, "s,s,s"},
    {kIdsFtpUnreachable, "d"},
    {kIdsManifestListingFailed, "s,s"},
    {kIdsListingRefusedNameIn, "s,s"},
    {kIdsListingRefusedName, "s"},
    {kIdsManifestFolderUnusable, "s"},
    {kIdsFtpConnectionLost, ""},
    {kIdsNoFtpFolder, ""},
    {kIdsNoManifestOnFtpServerIn, "s"},
    {kIdsNoManifestOnFtpServer, ""},
    {kIdsServerNoAnswer, ""},
    {kIdsManifestNotDownloaded, "s,s"},
    {kIdsNoReply, ""},
    {kIdsNoServerFolder, ""},
    {kIdsNoManifestOnServerIn, "s"},
    {kIdsNoManifestOnServer, ""},
    {kIdsManifestListingAnswer, "s"},
    {kIdsManifestFetchFailed, ""},
    {kIdsTrayMenuShow, ""},
    {kIdsTrayMenuClose, ""},
    {kIdsTrayMenuAbout, ""},
    {kIdsNoNotificationArea, ""},
    {kIdsOkButton, ""},
    {kIdsNoDownloadFolder, ""},
    {kIdsCheckNowButton, ""},
    {kIdsCurrentStepLabel, ""},
    {kIdsTotalProgressLabel, ""},
    {kIdsTransferRateLabel, ""},
    // Installer settings page controls (20200-20299)
    {kIdsDownloadDirLabel, ""},
    {kIdsBrowseButton, ""},
    {kIdsEmptyDownloadDirButton, ""},
    {kIdsDistributionLabel, ""},
    {kIdsDistributionFtp, ""},
    {kIdsDistributionRemovable, ""},
    {kIdsDistributionFolder, ""},
    {kIdsDistributionHttp, ""},
    {kIdsDistributionPathsLabel, ""},
    {kIdsAddPathButton, ""},
    {kIdsRemovePathButton, ""},
    {kIdsManifestFolderButton, ""},
    {kIdsDriveLabel, ""},
    {kIdsIntervalLabel, ""},
    {kIdsIntervalFourHours, ""},
    {kIdsIntervalOnce, ""},
    {kIdsIntervalDaily, ""},
    {kIdsInstallModeLabel, ""},
    {kIdsInstallOnRequest, ""},
    {kIdsInstallDownloadOnly, ""},
    {kIdsInstallAutomatically, ""},
    {kIdsSyncActiveCheck, ""},
    {kIdsAvailableLanguagesLabel, ""},
    {kIdsSelectedLanguagesLabel, ""},
    {kIdsAddLanguageButton, ""},
    {kIdsRemoveLanguageButton, ""},
    {kIdsDefaultLanguageLabel, ""},
    {kIdsManifestFolderCheckOn, ""},
    {kIdsManifestFolderCheckOff, ""},
    {kIdsAddFolderTitle, ""},
    {kIdsAddFolderLabel, ""},
    {kIdsMoveDownloadsUndone, "s,s"},
    {kIdsMoveDownloadsSplit, "s,s,s"},
    // Connection settings page controls (20300-20399)
    {kIdsConnServerLabel, ""},
    {kIdsConnConfigurationLabel, ""},
    {kIdsConnTypeLabel, ""},
    {kIdsConnTypeDirect, ""},
    {kIdsConnTypeSocks4, ""},
    {kIdsConnTypeSocks5, ""},
    {kIdsConnTypeProxyServer, ""},
    {kIdsConnTypeSystemProxy, ""},
    {kIdsConnProxyLabel, ""},
    {kIdsConnHostLabel, ""},
    {kIdsConnPortLabel, ""},
    {kIdsConnUserLabel, ""},
    {kIdsConnPasswordLabel, ""},
    {kIdsConnLoginMethodLabel, ""},
    {kIdsConnTakeSystemProxyButton, ""},
    {kIdsConnTestButton, ""},
    // Installations page controls (20400-20499)
    {kIdsUpgradeListLabel, ""},
    {kIdsDowngradeListLabel, ""},
    {kIdsReinstallListLabel, ""},
    {kIdsUpgradeButton, ""},
    {kIdsDowngradeButton, ""},
    {kIdsConnectionTestStarts, ""},
    {kIdsConnectionTestSucceeded, ""},
    {kIdsConnectionTestFailed, ""},
    {kIdsRetryWithSystemProxy, ""},
    {kIdsFtpNoHostname, ""},
    {kIdsFtpDnsFailed, ""},
    {kIdsFtpDnsTimeout, ""},
    {kIdsFtpConnectAborted, ""},
    {kIdsFtpConnectTimeout, ""},
    {kIdsFtpConnectRejected, ""},
    {kIdsFtpConnectFailed, ""},
    {kIdsNoInternetConnection, ""},
    {kIdsFtpTlsInternal, ""},
    {kIdsFtpTlsStart, ""},
    {kIdsFtpTlsUnexpected, ""},
    {kIdsFtpTlsHandshake, ""},
    {kIdsFtpTlsNoCertificate, ""},
    {kIdsFtpNoGreeting, ""},
    {kIdsFtpAuthTlsFailed, ""},
    {kIdsFtpBusy, ""},
    {kIdsFtpLoginFailed, ""},
    {kIdsFtpTransferFailed, ""},
    {kIdsFtpUploadFailed, ""},
    {kIdsFtpLocalFolderFailed, ""},
    {kIdsFtpNoConnection, ""},
    {kIdsHttpNotFound, ""},
    {kIdsServerUnreachable, ""},
    {kIdsCreatingFolder, ""},
    {kIdsFolderCreated, ""},
    {kIdsServerFolderNotCreated, ""},
};

// The declared conversion list of `id` ("" for plain texts and unknown ids).
constexpr std::string_view VekResourceConversions(int id) {
  for (const CVekResourceIdInfo& info : kVekResourceIds) {
    if (info.id == id) return info.conversions;
  }
  return {};
}

// The text `id` of the current language module, as it stands.
inline std::string VekLoadText(int id) { return vek::platform::LoadResourceText(id); }

// The format text `id` filled with `args` (checked against the declared
// conversions; see vek::platform::FormatResourceText).
inline std::string VekFormatText(int id, std::initializer_list<vek::platform::CVekFormatArg> args) {
  return vek::platform::FormatResourceText(id, VekResourceConversions(id), args);
}
