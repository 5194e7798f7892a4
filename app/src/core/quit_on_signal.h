#pragma once

namespace quillpost {

// Turns SIGTERM, SIGINT and SIGHUP into an orderly quit of the event loop, so
// that the relay child is stopped as on any other quit. Call once, after the
// application object exists.
void quitOnTerminationSignals();
// Whether a termination signal has arrived.
bool terminationRequested();

}  // namespace quillpost
