#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace quillpost {

// The six-character pairing codes of the dashboard.
namespace PairCode {
inline constexpr const char* alphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
// Upper-cases, keeps alphabet characters only, and keeps the first six.
QString clean(const QString& text);
}  // namespace PairCode

// A pairing link quillpost-mac://pair?code=…&server=….
struct MacPairLink {
  std::optional<QString> server;  // as given; not checked to be a web address
  QString code;                   // cleaned, 0 to 6 characters

  // None when the address is not a pairing link with a non-empty first "code".
  static std::optional<MacPairLink> from(const QUrl& url);
  bool operator==(const MacPairLink&) const = default;
};

// Whether two server addresses name the same server: scheme and host in any
// letter case, the scheme's own port written or not, trailing slashes
// ignored. Text that is no web address matches only itself.
bool sameServer(const QString& a, const QString& b);

// The server address as a person should check it: every character that
// could hide or disguise a part of it shown percent-encoded.
QString serverForDisplay(const QString& server);

// A link that arrived and waits for the setup window to take it.
class PairingRequest : public QObject {
  Q_OBJECT
 public:
  [[nodiscard]] const std::optional<MacPairLink>& pending() const { return pending_; }
  void setPending(std::optional<MacPairLink> link);
  // Hands the pending link over and clears it.
  std::optional<MacPairLink> take();

 signals:
  void pendingChanged();

 private:
  std::optional<MacPairLink> pending_;
};

// How core code reaches the windows the views own. Every hook may be unset.
struct OpenWindowBridge {
  std::function<void(const QString& id)> open;           // opens a window by id
  std::function<bool(const QString& id)> raiseExisting;  // fronts an open window; false if none
  std::function<void()> activate;                        // brings the application forward

  // Brings the application forward, when the views have said how.
  void bringForward() const;
  // Brings the window forward, opening it when it is not open.
  void show(const QString& id) const;
};

// Brings the setup window forward, opening it when it is not open.
void openSetup(const OpenWindowBridge& bridge);

}  // namespace quillpost
