#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "platform.h"
#include "prompter.h"

namespace quillpost {

// Where the application runs and how it moves itself into the Applications
// folder. The decisions are plain functions of paths.
struct MoveEnvironment {
  QString bundlePath;       // this running bundle
  QString homePath;         // the user's home folder
  QString applicationsDir;  // "/Applications" on a Mac
  // Moves a file or folder to the Trash; false when it could not.
  std::function<bool(const QString&)> trash;
  // Opens the bundle at this location as a new instance; the result is not waited for.
  std::function<void(const QString&)> relaunch;
};

namespace MoveToApplications {

inline constexpr const char* kOfferMessage = "Move Quillpost to Applications?";
inline constexpr const char* kOfferInformative =
    "Quillpost works best from your Applications folder: macOS finds it there for Full Disk "
    "Access and for starting at login.";
inline constexpr const char* kMoveButton = "Move to Applications";
inline constexpr const char* kNotNowButton = "Not Now";
inline constexpr const char* kFailedMessage = "Quillpost couldn't move itself";
inline constexpr const char* kFailedInformative =
    "Drag Quillpost into your Applications folder in Finder, then open it from there.";

// Whether the bundle already lives in the Applications folder or the user's own.
bool isInApplications(const QString& bundlePath, const QString& homePath, const QString& applicationsDir);
// The bundle's place in the Applications folder.
QString destinationFor(const QString& bundlePath, const QString& applicationsDir);
// Trashes what is at the destination, then copies the bundle there.
bool moveBundle(const QString& bundlePath, const QString& destination,
                const std::function<bool(const QString&)>& trash);
// Copies a folder tree (files, folders, permissions); symbolic links are
// copied as the text they hold, so relative ones stay relative.
bool copyTree(const QString& from, const QString& to);

enum class Outcome { notNeeded, declined, failed, moved };

// Offers the move once per user. After a move it relaunches the copy, trashes
// this bundle and calls `quit`; the caller's launch goes on meanwhile.
Outcome offerIfNeeded(const MoveEnvironment& env, Preferences& prefs, Prompter* prompter,
                      const std::function<void()>& quit);

}  // namespace MoveToApplications

// The platform's Applications folder: /Applications on a Mac; on other
// systems only the simulated Mac's, under QUILLPOST_SYSTEM_ROOT.
std::optional<QString> applicationsFolder();

}  // namespace quillpost
