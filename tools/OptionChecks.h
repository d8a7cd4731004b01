// Checks of option values that name hosts and ports, shared by the server
// options of every command. Each Check* returns "" for a good value, else
// the usage error's text (for CLI::Validator).
#pragma once

#include <string>

// "HOST:PORT" with a port from 1 to 65535; false otherwise.
bool SplitHostPort(const std::string& text, std::string& host, int& port);
std::string CheckHostPort(const std::string& text);
// A port from 1 to 65535.
std::string CheckPort(const std::string& text);
// HOST:PORT:ADDR:PORT as libcurl's connect-to takes it (any part but the
// separators may be empty).
std::string CheckConnectTo(const std::string& text);
