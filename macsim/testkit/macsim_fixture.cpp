#include "macsim_fixture.h"

#include <memory>
#include <system_error>

#include <sqlite3.h>

#include "scenario.h"
#include "sim_root.h"
#include "typedstream_writer.h"

#ifndef MACSIM_BINARY
#error "MACSIM_BINARY must name the built macsim program"
#endif

namespace macsim {
namespace fs = std::filesystem;

namespace {

// Tool links: macOS path → stand-in (or the real sqlite3).
const char* const kStandIns[] = {
    "/usr/bin/osascript", "/usr/bin/osacompile", "/usr/bin/plutil",    "/usr/bin/sw_vers",
    "/usr/bin/pmset",     "/usr/bin/xattr",      "/usr/bin/open",      "/bin/launchctl",
    "/usr/sbin/scutil",   "/usr/sbin/networksetup", "/usr/sbin/sysctl", "/sbin/route",
    "/macsim/bin/aedetermine"};

const char* schemaFile(ChatSchema s) {
  switch (s) {
    case ChatSchema::modern: return "chatdb-schema-macos-imessage-analysis.sql";
    case ChatSchema::modern2025: return "chatdb-schema-macos-2025-11-imsg-grep.sql";
    case ChatSchema::osx2015: return "chatdb-schema-osx-2015-plaso.sql";
    case ChatSchema::bare: return "chatdb-schema-bare.sql";
  }
  return "";
}

const char* kMessagesInfoPlist =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n\t<key>CFBundleIdentifier</key>\n\t<string>com.apple.MobileSMS</string>\n"
    "\t<key>CFBundleName</key>\n\t<string>Messages</string>\n</dict>\n</plist>\n";

Status makeMessagesApp(const fs::path& app) {
  std::error_code ec;
  fs::create_directories(app / "Contents", ec);
  if (ec) return std::unexpected("create " + app.string() + ": " + ec.message());
  if (!writeFileAtomic(app / "Contents" / "Info.plist", kMessagesInfoPlist))
    return std::unexpected("write Info.plist in " + app.string());
  return {};
}

Status link(const fs::path& target, const fs::path& at) {
  std::error_code ec;
  fs::create_directories(at.parent_path(), ec);
  fs::remove(at, ec);
  fs::create_symlink(target, at, ec);
  if (ec) return std::unexpected("link " + at.string() + ": " + ec.message());
  return {};
}

std::expected<sqlite3*, std::string> openRaw(const fs::path& db, int flags) {
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, flags, nullptr) != SQLITE_OK) {
    std::string e = h ? sqlite3_errmsg(h) : "out of memory";
    sqlite3_close(h);
    return std::unexpected("open " + db.string() + ": " + e);
  }
  sqlite3_busy_timeout(h, 10000);
  return h;
}

}  // namespace

std::optional<ChatSchema> parseChatSchema(std::string_view name) {
  if (name == "modern") return ChatSchema::modern;
  if (name == "2025") return ChatSchema::modern2025;
  if (name == "2015") return ChatSchema::osx2015;
  if (name == "bare") return ChatSchema::bare;
  return std::nullopt;
}

ChatLock::~ChatLock() { release(); }

void ChatLock::release() {
  if (!db_) return;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
  db_ = nullptr;
}

std::expected<MacSim, std::string> MacSim::create(const fs::path& rootIn, ChatSchema schema) {
  std::error_code ec;
  fs::path root = fs::absolute(rootIn, ec);
  if (ec) return std::unexpected("root " + rootIn.string() + ": " + ec.message());
  MacSim sim(root);
  RootFiles files{root};
  fs::create_directories(files.dir(), ec);
  if (ec) return std::unexpected("create " + files.dir().string() + ": " + ec.message());

  for (const char* p : kStandIns) {
    if (auto r = link(MACSIM_BINARY, sim.path(p)); !r) return std::unexpected(r.error());
  }
  // sqlite3 is the real tool behind a thin stand-in that can refuse access.
  if (auto r = link(MACSIM_BINARY, sim.path("/usr/bin/sqlite3")); !r) return std::unexpected(r.error());
  if (auto r = sim.setMessagesApp(MessagesApp::system); !r) return std::unexpected(r.error());

  fs::create_directories(files.defaultChatDB().parent_path(), ec);
  if (ec) return std::unexpected("create home: " + ec.message());
  fs::remove(files.defaultChatDB(), ec);
  std::string schemaSql = readDataFile(schemaFile(schema));
  if (schemaSql.empty()) return std::unexpected(std::string("missing schema ") + schemaFile(schema));
  auto store = ChatStore::create(files.defaultChatDB(), schemaSql);
  if (!store) return std::unexpected("chat.db: " + store.error());

  nlohmann::json sc = nlohmann::json::object();
  sc["dateUnit"] = schema == ChatSchema::osx2015 ? "s" : "ns";
  sc["chatDB"] = files.defaultChatDB().string();
  if (auto r = sim.writeScenario(sc); !r) return std::unexpected(r.error());
  fs::remove(files.handovers(), ec);
  fs::remove(files.launchd(), ec);
  return sim;
}

std::expected<MacSim, std::string> MacSim::open(const fs::path& root) {
  std::error_code ec;
  fs::path abs = fs::absolute(root, ec);
  if (ec || !fs::exists(RootFiles{abs}.scenario(), ec)) return std::unexpected(root.string() + " is not a macsim root");
  return MacSim(abs);
}

fs::path MacSim::home() const { return RootFiles{root_}.home(); }
fs::path MacSim::scenarioPath() const { return RootFiles{root_}.scenario(); }
fs::path MacSim::handoverLogPath() const { return RootFiles{root_}.handovers(); }

fs::path MacSim::chatDB() const {
  return Scenario::load(scenarioPath()).str("chatDB", RootFiles{root_}.defaultChatDB().string());
}

fs::path MacSim::path(std::string_view macPath) const {
  while (!macPath.empty() && macPath.front() == '/') macPath.remove_prefix(1);
  return root_ / macPath;
}

DateUnit MacSim::dateUnit() const {
  return Scenario::load(scenarioPath()).str("dateUnit", "ns") == "s" ? DateUnit::seconds : DateUnit::nanoseconds;
}

std::vector<std::pair<std::string, std::string>> MacSim::environment() const {
  std::vector<std::pair<std::string, std::string>> env{{"QUILLPOST_SYSTEM_ROOT", root_.string()},
                                                       {"HOME", home().string()}};
  if (chatDB() != RootFiles{root_}.defaultChatDB()) env.emplace_back("QUILLPOST_CHAT_DB", chatDB().string());
  return env;
}

nlohmann::json MacSim::scenario() const { return Scenario::load(scenarioPath()).json(); }

Status MacSim::writeScenario(const nlohmann::json& scenario) {
  ScenarioLock lock(RootFiles{root_}.scenarioLock());
  if (!lock.held()) return std::unexpected("scenario lock is busy");
  if (!saveScenario(scenarioPath(), scenario)) return std::unexpected("cannot write " + scenarioPath().string());
  return {};
}

Status MacSim::editScenario(const nlohmann::json& patch) {
  ScenarioLock lock(RootFiles{root_}.scenarioLock());
  if (!lock.held()) return std::unexpected("scenario lock is busy");
  nlohmann::json sc = Scenario::load(scenarioPath()).json();
  sc.merge_patch(patch);
  if (!saveScenario(scenarioPath(), sc)) return std::unexpected("cannot write " + scenarioPath().string());
  return {};
}

Status MacSim::setSend(const nlohmann::json& behaviour) {
  // Replaced whole, so keys of an earlier behaviour do not linger.
  ScenarioLock lock(RootFiles{root_}.scenarioLock());
  if (!lock.held()) return std::unexpected("scenario lock is busy");
  nlohmann::json sc = Scenario::load(scenarioPath()).json();
  sc["send"] = behaviour;
  if (!saveScenario(scenarioPath(), sc)) return std::unexpected("cannot write " + scenarioPath().string());
  return {};
}

Status MacSim::queueSends(const nlohmann::json& behaviours) {
  if (!behaviours.is_array()) return std::unexpected("queueSends takes an array");
  ScenarioLock lock(RootFiles{root_}.scenarioLock());
  if (!lock.held()) return std::unexpected("scenario lock is busy");
  nlohmann::json sc = Scenario::load(scenarioPath()).json();
  if (!sc["sendQueue"].is_array()) sc["sendQueue"] = nlohmann::json::array();
  for (const auto& b : behaviours) sc["sendQueue"].push_back(b);
  if (!saveScenario(scenarioPath(), sc)) return std::unexpected("cannot write " + scenarioPath().string());
  return {};
}

Status MacSim::setMessagesApp(MessagesApp where) {
  std::error_code ec;
  fs::path system = path("/System/Applications/Messages.app");
  fs::path apps = path("/Applications/Messages.app");
  fs::remove_all(system, ec);
  fs::remove_all(apps, ec);
  fs::create_directories(path("/Applications"), ec);
  if (where == MessagesApp::system || where == MessagesApp::both) {
    if (auto r = makeMessagesApp(system); !r) return r;
  }
  if (where == MessagesApp::applications || where == MessagesApp::both) {
    if (auto r = makeMessagesApp(apps); !r) return r;
  }
  return {};
}

std::expected<std::int64_t, std::string> MacSim::insertIncoming(const IncomingText& in) {
  NewMessage m;
  m.rowid = in.rowid;
  m.handle = in.from;
  m.service = in.service;
  if (in.bodyOnly) {
    m.body = attributedBodyFor(in.text);
  } else {
    m.text = in.text;
    m.withBody = true;
  }
  m.fromMe = false;
  m.date = in.date.value_or(appleNow(dateUnit()));
  if (!in.chat.empty()) {
    m.chatIdentifier = in.chat;
    m.chatStyle = 43;
  }
  return insertRow(m);
}

std::expected<std::int64_t, std::string> MacSim::insertRow(const NewMessage& row) {
  auto store = ChatStore::open(chatDB());
  if (!store) return std::unexpected(store.error());
  return store->insert(row);
}

Status MacSim::markDelivered(std::int64_t rowid) {
  auto store = ChatStore::open(chatDB());
  if (!store) return std::unexpected(store.error());
  return store->markDelivered(rowid, appleNow(dateUnit()));
}

std::expected<std::vector<StoredMessage>, std::string> MacSim::messages() const {
  auto db = openRaw(chatDB(), SQLITE_OPEN_READONLY);
  if (!db) return std::unexpected(db.error());
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> guard(*db, sqlite3_close);
  auto store = ChatStore::open(chatDB());
  if (!store) return std::unexpected(store.error());
  auto col = [&](const char* c, const char* fallback) {
    return store->hasColumn("message", c) ? std::string("m.") + c : std::string(fallback);
  };
  std::string sql = "SELECT m.ROWID, COALESCE(h.id, ''), m.text, " + col("attributedBody", "NULL") + ", " +
                    col("service", "''") + ", m.is_from_me, " + col("is_sent", "0") + ", " +
                    col("is_delivered", "0") + ", " + col("error", "0") + ", COALESCE(m.date, 0), " +
                    col("date_delivered", "0") +
                    " FROM message m LEFT JOIN handle h ON h.ROWID = m.handle_id ORDER BY m.ROWID";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(*db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    return std::unexpected(std::string("query: ") + sqlite3_errmsg(*db));
  std::vector<StoredMessage> out;
  auto text = [&](int i) {
    const unsigned char* t = sqlite3_column_text(st, i);
    return std::string(t ? reinterpret_cast<const char*>(t) : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
  };
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    StoredMessage m;
    m.rowid = sqlite3_column_int64(st, 0);
    m.handle = text(1);
    if (sqlite3_column_type(st, 2) != SQLITE_NULL) m.text = text(2);
    m.hasBody = sqlite3_column_type(st, 3) != SQLITE_NULL;
    m.service = text(4);
    m.fromMe = sqlite3_column_int64(st, 5) == 1;
    m.isSent = sqlite3_column_int64(st, 6) == 1;
    m.isDelivered = sqlite3_column_int64(st, 7) == 1;
    m.error = sqlite3_column_int64(st, 8);
    m.date = sqlite3_column_int64(st, 9);
    m.dateDelivered = sqlite3_column_int64(st, 10);
    out.push_back(std::move(m));
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return std::unexpected(std::string("query: ") + sqlite3_errmsg(*db));
  return out;
}

std::expected<ChatLock, std::string> MacSim::lockChatDB() {
  auto db = openRaw(chatDB(), SQLITE_OPEN_READWRITE);
  if (!db) return std::unexpected(db.error());
  char* msg = nullptr;
  // chat.db is in WAL mode, where a write transaction does not keep readers
  // out; exclusive locking mode takes the whole file, as a checkpoint or a
  // recovery on the Mac does.
  if (sqlite3_exec(*db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE message SET ROWID = ROWID WHERE 0;",
                   nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string e = msg ? msg : "lock failed";
    sqlite3_free(msg);
    sqlite3_close(*db);
    return std::unexpected(e);
  }
  return ChatLock(*db);
}

std::vector<Handover> MacSim::handovers() const { return readHandovers(handoverLogPath()); }

}  // namespace macsim
