// Commands that are not built yet answer plainly instead of pretending.
#include "cli/commands.h"

namespace qp {
namespace {
int notYet(App& app, const char* name) {
  app.err << "error: " << name << " is not available in this build\n";
  return 1;
}
}  // namespace

int cmdLogin(App& app, const Args&) { return notYet(app, "login"); }
int cmdLogout(App& app, const Args&) { return notYet(app, "logout"); }
int cmdSend(App& app, const Args&) { return notYet(app, "send"); }
int cmdMessages(App& app, const Args&) { return notYet(app, "messages"); }
int cmdStatus(App& app, const Args&) { return notYet(app, "status"); }
int cmdWait(App& app, const Args&) { return notYet(app, "wait"); }
int cmdDevices(App& app, const Args&) { return notYet(app, "devices"); }
int cmdRelayPair(App& app, const Args&) { return notYet(app, "relay pair"); }
int cmdRelayUnpair(App& app, const Args&) { return notYet(app, "relay unpair"); }
int cmdRelayInstall(App& app, const Args&) { return notYet(app, "relay install"); }
int cmdRelayUninstall(App& app, const Args&) { return notYet(app, "relay uninstall"); }
int cmdRelayStatus(App& app, const Args&) { return notYet(app, "relay status"); }
int cmdRelayRun(App& app, const Args&) { return notYet(app, "relay run"); }
int cmdRelayDoctor(App& app, const Args&) { return notYet(app, "relay doctor"); }

}  // namespace qp
