// The platform's pieces on macOS: plain calls into ServiceManagement, AppKit
// and the Apple Event Manager. What the answers mean is decided in the
// portable code (messages_permission.cpp, app_model.cpp), where tests reach it.
#include "platform.h"

#import <AppKit/AppKit.h>
#import <CoreServices/CoreServices.h>
#import <ServiceManagement/ServiceManagement.h>

#include <cstring>

namespace quillpost {

namespace {

// Launch Services answers a launch on a queue of its own; no question waits longer.
constexpr int64_t kLaunchWaitSeconds = 10;

NSString* messagesBundleID() { return @(kMessagesBundleID); }

// Opens the application at `url` and waits, bounded, for Launch Services' answer.
bool openApplication(NSURL* url, NSWorkspaceOpenConfiguration* configuration) {
  dispatch_semaphore_t answered = dispatch_semaphore_create(0);
  __block bool opened = false;
  [[NSWorkspace sharedWorkspace] openApplicationAtURL:url
                                        configuration:configuration
                                    completionHandler:^(NSRunningApplication* app, NSError* error) {
                                      opened = app != nil && error == nil;
                                      dispatch_semaphore_signal(answered);
                                    }];
  const dispatch_time_t limit = dispatch_time(DISPATCH_TIME_NOW, kLaunchWaitSeconds * NSEC_PER_SEC);
  if (dispatch_semaphore_wait(answered, limit) != 0) return false;
  return opened;
}

QString describe(NSError* error) {
  if (!error) return QStringLiteral("macOS didn't say why.");
  return QString::fromNSString(error.localizedDescription);
}

// The application itself as a login item (SMAppService, macOS 13 and later).
class MainAppLoginItem final : public LoginItem {
 public:
  LoginItemState state() override {
    switch (SMAppService.mainAppService.status) {
      case SMAppServiceStatusEnabled:
        return LoginItemState::enabled;
      case SMAppServiceStatusRequiresApproval:
        return LoginItemState::requiresApproval;
      case SMAppServiceStatusNotFound:
        return LoginItemState::notFound;
      case SMAppServiceStatusNotRegistered:
        break;
    }
    return LoginItemState::disabled;
  }

  std::optional<QString> registerItem() override {
    NSError* error = nil;
    if ([SMAppService.mainAppService registerAndReturnError:&error]) return std::nullopt;
    return describe(error);
  }

  std::optional<QString> unregisterItem() override {
    NSError* error = nil;
    if ([SMAppService.mainAppService unregisterAndReturnError:&error]) return std::nullopt;
    return describe(error);
  }

  void openSystemSettings() override { [SMAppService openSystemSettingsLoginItems]; }
};

class MacMessages final : public MessagesSystem {
 public:
  bool isRunning() override {
    @autoreleasepool {
      return [NSRunningApplication runningApplicationsWithBundleIdentifier:messagesBundleID()].count > 0;
    }
  }

  std::optional<QString> locate() override {
    @autoreleasepool {
      NSURL* url = [[NSWorkspace sharedWorkspace] URLForApplicationWithBundleIdentifier:messagesBundleID()];
      if (!url) return std::nullopt;
      return QString::fromNSString(url.path);
    }
  }

  void openHidden(const QString& location) override {
    @autoreleasepool {
      NSWorkspaceOpenConfiguration* configuration = [NSWorkspaceOpenConfiguration configuration];
      configuration.activates = NO;
      configuration.hides = YES;
      openApplication([NSURL fileURLWithPath:location.toNSString() isDirectory:YES], configuration);
    }
  }

  int determineStatus(bool ask) override {
    AEAddressDesc target;
    OSErr made = AECreateDesc(typeApplicationBundleID, kMessagesBundleID, std::strlen(kMessagesBundleID), &target);
    if (made != noErr) return made;
    // Any event to Messages (typeWildCard for class and identifier).
    OSStatus status = AEDeterminePermissionToAutomateTarget(&target, typeWildCard, typeWildCard, ask);
    AEDisposeDesc(&target);
    return static_cast<int>(status);
  }
};

}  // namespace

DisplayAccessibility systemDisplayAccessibility() {
  @autoreleasepool {
    NSWorkspace* workspace = [NSWorkspace sharedWorkspace];
    return {.increaseContrast = static_cast<bool>(workspace.accessibilityDisplayShouldIncreaseContrast),
            .reduceMotion = static_cast<bool>(workspace.accessibilityDisplayShouldReduceMotion)};
  }
}

std::unique_ptr<LoginItem> makeLoginItem(const QString&) { return std::make_unique<MainAppLoginItem>(); }

std::unique_ptr<MessagesSystem> makeMessagesSystem() { return std::make_unique<MacMessages>(); }

void activateApplication() {
  // A menu-bar application is not active while its windows open: make it so,
  // then raise the window.
  if (NSApp) {
    if (@available(macOS 14.0, *))
      [NSApp activate];
    else
      [NSApp activateIgnoringOtherApps:YES];
  }
  raiseFrontWindow();
}

bool relaunchApplication(const QString& bundlePath) {
  @autoreleasepool {
    // Through Launch Services, as a new instance: this copy still runs
    // until it has trashed the old bundle.
    NSWorkspaceOpenConfiguration* configuration = [NSWorkspaceOpenConfiguration configuration];
    configuration.createsNewApplicationInstance = YES;
    return openApplication([NSURL fileURLWithPath:bundlePath.toNSString() isDirectory:YES], configuration);
  }
}

}  // namespace quillpost
