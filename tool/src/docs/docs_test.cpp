#include <gtest/gtest.h>

#include <algorithm>

#include "docs/command_docs.h"
#include "docs/roff.h"
#include "docs/usage_text.h"

namespace qp {
namespace {

TEST(Roff, EscapesWhatRoffWouldReadAsControl) {
  struct Case {
    const char* in;
    const char* text;     // roffText
    const char* literal;  // roffLiteral
  };
  const Case cases[] = {
      {".json files", "\\&.json files", "\\&.json files"},
      {"'quoted' first", "\\&'quoted' first", "\\&'quoted' first"},
      {"one\n.two", "one\n\\&.two", "one\n\\&.two"},
      {"a\\b", "a\\eb", "a\\eb"},
      {"use --json or -h", "use \\-\\-json or \\-h", "use \\-\\-json or \\-h"},
      {"a 6-character code", "a 6-character code", "a 6\\-character code"},
      {"[--since now] (-)", "[\\-\\-since now] (\\-)", "[\\-\\-since now] (\\-)"},
      {"it's. fine", "it's. fine", "it's. fine"},
      {"{\"a\",\"b\"}, c", "{\"a\",\\:\"b\"}, c", "{\"a\",\\:\"b\"}, c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(roffText(c.in), c.text) << c.in;
    EXPECT_EQ(roffLiteral(c.in), c.literal) << c.in;
  }
}

TEST(UsageText, ReadsSynopsisParagraphsAndLists) {
  UsageText u = parseUsage(
      "Usage: quillpost login - [--server URL]\n"
      "       quillpost login <API_KEY>\n"
      "\n"
      "Saves a key. Get the code in the dashboard:\n"
      "Phones > Add phone.\n"
      "\n"
      "Example:\n"
      "  echo \"one\n"
      "two\" | quillpost send --text -\n");
  EXPECT_EQ(u.synopsis, (std::vector<std::string>{"quillpost login - [--server URL]", "quillpost login <API_KEY>"}));
  ASSERT_EQ(u.sections.size(), 2u);
  // A paragraph whose first line ends with a colon is not a list.
  EXPECT_EQ(u.sections[0].heading, "");
  EXPECT_EQ(u.sections[0].lines.size(), 2u);
  EXPECT_EQ(u.sections[1].heading, "Example");
  EXPECT_EQ(u.sections[1].lines, (std::vector<std::string>{"echo \"one", "two\" | quillpost send --text -"}));
}

TEST(UsageText, FlagRowsTakeTheValueNameOnlyForFlagsWithValues) {
  UsageSection flags{.heading = "Flags",
                     .lines = {"--events json Print one JSON object per line", "              for the Mac app.",
                               "--idempotency-key KEY", "  Give the same KEY", "--json        Print {\"a\"}",
                               "--home DIR    Use DIR", "--dry-run     Do not touch Messages"}};
  std::vector<FlagSpec> specs{{"events", true}, {"idempotency-key", true}, {"json", false}, {"dry-run", false}};
  auto rows = flagRows(flags, specs);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].value, "json");
  EXPECT_EQ(rows[0].description, (std::vector<std::string>{"Print one JSON object per line", "for the Mac app."}));
  EXPECT_EQ(rows[1].name, "idempotency-key");
  EXPECT_EQ(rows[1].value, "KEY");
  EXPECT_EQ(rows[1].description, (std::vector<std::string>{"Give the same KEY"}));
  EXPECT_EQ(rows[2].value, "");
  EXPECT_EQ(rows[2].description, (std::vector<std::string>{"Print {\"a\"}"}));
  EXPECT_EQ(rows[3].value, "DIR");  // not defined here: a word in capitals names its value
  EXPECT_EQ(rows[4].value, "");
}

// What a usage page lists under "Flags" is what its command parses, and
// each command's flags are the ones its handler defines.
TEST(CommandDocs, FlagsAreTheOnesEachCommandParses) {
  auto docs = gatherCommandDocs();
  ASSERT_TRUE(docs) << docs.error().text();
  auto find = [&](std::string_view words) -> const CommandDoc* {
    for (const CommandDoc& c : docs->commands) {
      if (c.words == words) return &c;
    }
    return nullptr;
  };
  for (const CommandDoc& c : docs->commands) {
    const UsageSection* listed = findSection(c.usage, "Flags");
    if (!listed) continue;
    for (const FlagRow& row : flagRows(*listed, {})) {
      EXPECT_TRUE(std::any_of(c.flags.begin(), c.flags.end(), [&](const FlagDoc& f) { return f.name == row.name; }))
          << "quillpost " << c.words << " --help lists --" << row.name << ", which it does not parse";
    }
  }
  const CommandDoc* send = find("send");
  ASSERT_NE(send, nullptr);
  std::vector<std::string> names;
  for (const FlagDoc& f : send->flags) names.push_back(f.name + (f.value.empty() ? "" : "=" + f.value));
  EXPECT_EQ(names, (std::vector<std::string>{"to=NUMBER", "text=TEXT", "device=ID", "at=TIME", "idempotency-key=KEY",
                                             "json", "server=URL"}));
  ASSERT_NE(find("relay pair"), nullptr);
  ASSERT_NE(find("version"), nullptr);
  EXPECT_EQ(find("version")->flags.size(), 1u);  // --json, which the dispatcher reads
  EXPECT_EQ(find("relay"), nullptr);             // a group, not a command
}

}  // namespace
}  // namespace qp
