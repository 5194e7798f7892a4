#pragma once
// Every command handler: handler(app, arguments after the command words) -> exit code.

#include <string>
#include <string_view>
#include <vector>

#include "cli/app.h"

namespace qp {

using Args = std::vector<std::string>;

int cmdLogin(App& app, const Args& args);
int cmdLogout(App& app, const Args& args);
int cmdSend(App& app, const Args& args);
int cmdMessages(App& app, const Args& args);
int cmdStatus(App& app, const Args& args);
int cmdWait(App& app, const Args& args);
int cmdDevices(App& app, const Args& args);
int cmdWhoami(App& app, const Args& args);
[[nodiscard]] std::string whoamiUsage();
// The API key for showing: at most its first and last four characters.
[[nodiscard]] std::string maskedKey(std::string_view key);

int cmdRelay(App& app, const Args& args);
int cmdRelayPair(App& app, const Args& args);
int cmdRelayUnpair(App& app, const Args& args);
int cmdRelayInstall(App& app, const Args& args);
int cmdRelayUninstall(App& app, const Args& args);
int cmdRelayStatus(App& app, const Args& args);
int cmdRelayRun(App& app, const Args& args);
int cmdRelayDoctor(App& app, const Args& args);

// The relay commands' usage texts (written for --help and after usage errors).
[[nodiscard]] std::string relayPairUsage();
[[nodiscard]] std::string relayUnpairUsage();
[[nodiscard]] std::string relayInstallUsage();
[[nodiscard]] std::string relayUninstallUsage();
[[nodiscard]] std::string relayStatusUsage();
[[nodiscard]] std::string relayRunUsage();
[[nodiscard]] std::string relayDoctorUsage();

}  // namespace qp
