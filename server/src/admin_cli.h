#pragma once
// `quillpost-server admin --url URL <command> [args]`: the admin interface from a shell.

#include <string>
#include <vector>

namespace server {

// Runs one admin command and prints the server's JSON answer; returns the exit code
// (0 answered with success, 1 error answer or unreachable, 64 usage).
int runAdminCli(const std::vector<std::string>& args);

}  // namespace server
