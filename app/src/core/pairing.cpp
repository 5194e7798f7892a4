#include "pairing.h"

#include <QByteArray>
#include <QList>

namespace quillpost {

QString PairCode::clean(const QString& text) {
  const QString allowed = QString::fromLatin1(alphabet);
  QString out;
  for (QChar c : text.toUpper()) {
    if (out.size() == 6) break;
    if (allowed.contains(c)) out.append(c);
  }
  return out;
}

namespace {

struct QueryItem {
  QString name;
  std::optional<QString> value;  // none when the item has no "="
};

QList<QueryItem> queryItems(const QUrl& url) {
  QList<QueryItem> items;
  const QByteArray query = url.query(QUrl::FullyEncoded).toUtf8();
  for (const QByteArray& part : query.split('&')) {
    qsizetype eq = part.indexOf('=');
    QueryItem item;
    // "+" is a plain character in these links, not a space.
    item.name = QUrl::fromPercentEncoding(eq < 0 ? part : part.left(eq));
    if (eq >= 0) item.value = QUrl::fromPercentEncoding(part.mid(eq + 1));
    items.append(item);
  }
  return items;
}

const QueryItem* firstNamed(const QList<QueryItem>& items, const char* name) {
  for (const QueryItem& item : items)
    if (item.name == QLatin1String(name)) return &item;
  return nullptr;
}

}  // namespace

std::optional<MacPairLink> MacPairLink::from(const QUrl& url) {
  if (!url.isValid() || url.scheme().toLower() != QLatin1String("quillpost-mac")) return std::nullopt;
  if (url.host(QUrl::FullyEncoded).toLower() != QLatin1String("pair")) return std::nullopt;
  if (!url.hasQuery() || url.query().isEmpty()) return std::nullopt;
  QList<QueryItem> items = queryItems(url);
  const QueryItem* code = firstNamed(items, "code");
  if (!code || !code->value || code->value->isEmpty()) return std::nullopt;
  MacPairLink link;
  link.code = PairCode::clean(*code->value);
  if (const QueryItem* server = firstNamed(items, "server")) link.server = server->value;
  return link;
}

namespace {

int effectivePort(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}

QString pathWithoutTrailingSlashes(const QUrl& url) {
  QString path = url.path(QUrl::FullyEncoded);
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

}  // namespace

bool sameServer(const QString& a, const QString& b) {
  const QUrl x(a.trimmed(), QUrl::StrictMode);
  const QUrl y(b.trimmed(), QUrl::StrictMode);
  if (!x.isValid() || !y.isValid() || x.host().isEmpty() || y.host().isEmpty()) return a.trimmed() == b.trimmed();
  return x.scheme().toLower() == y.scheme().toLower() && x.host().toLower() == y.host().toLower() &&
         effectivePort(x) == effectivePort(y) && x.userInfo() == y.userInfo() &&
         pathWithoutTrailingSlashes(x) == pathWithoutTrailingSlashes(y) && x.query() == y.query();
}

QString serverForDisplay(const QString& server) {
  // Reserved characters of an address stay readable; spaces, controls,
  // invisible and non-ASCII characters (look-alike letters) do not pass.
  return QString::fromLatin1(QUrl::toPercentEncoding(server, QByteArrayLiteral(":/?#[]@!$&'()*+,;=%~")));
}

void PairingRequest::setPending(std::optional<MacPairLink> link) {
  if (pending_ == link) return;
  pending_ = std::move(link);
  emit pendingChanged();
}

std::optional<MacPairLink> PairingRequest::take() {
  std::optional<MacPairLink> link = pending_;
  setPending(std::nullopt);
  return link;
}

void OpenWindowBridge::bringForward() const {
  if (activate) activate();
}

void OpenWindowBridge::show(const QString& id) const {
  bringForward();
  if (raiseExisting && raiseExisting(id)) return;
  if (open) open(id);
}

void openSetup(const OpenWindowBridge& bridge) { bridge.show(QStringLiteral("setup")); }

}  // namespace quillpost
