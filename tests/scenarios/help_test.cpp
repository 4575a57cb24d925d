// Context help with the kvel executable: the topic chosen by the screen in use
// through the help table, a link and the way back, a link to a missing file,
// pages, the history window, printing through the viewer without touching
// the report file or the running entry's transition; and the topic file's
// title and link rules on their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/cp866_text.h"
#include "common/help.h"
#include "scenarios/runner_dir.h"
#include "support/test_support.h"

namespace kvel::scenario {
namespace {

namespace fs = std::filesystem;
using common::ru;

// The help code of a screen: the description's extension padded to three
// characters and the entry's first 7 characters, every byte as three decimal
// digits, each digit weighted by its position.
std::string code_of(const std::string& level) {
  std::string digits;
  for (unsigned char c : level) {
    std::string three = std::to_string(c);
    digits += std::string(3 - three.size(), '0') + three;
  }
  long sum = 0;
  for (size_t i = 0; i < digits.size(); ++i) sum += (digits[i] - '0') * static_cast<long>(i + 1);
  return std::to_string(sum);
}

std::string crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += ru(l) + "\r\n";
  return out;
}

class Help : public RunnerDir {};

TEST_F(Help, TopicsByScreenLinksHistoryAndPrinting) {
  fs::create_directories(dir / "hlp");
  std::vector<std::string> a = {"!Первая тема", "", "Строка один {ссылка@b.txt} и {без собаки}",
                                "{пропавшая@none.txt} и {обрыв"};
  for (int i = 3; i <= 24; ++i) a.push_back("строка " + std::to_string(i));
  a.push_back("{дальше@b.txt}");
  test::write_file(dir / "hlp" / "a.txt", crlf(a));
  test::write_file(dir / "hlp" / "b.txt", crlf({"!Вторая тема", "Текст второй темы"}));
  test::write_file(dir / "Forma.out", "report");
  // Entry 4 (first string "1N10005") has topic a, entry 5 ("0N10000") topic
  // b; an inactive row of entry 4 comes first and is passed over.
  std::string row =
      "  IF(mk, (DBAPPEND(), FIELDPUT(1, %d), FIELDPUT(2, 'dm'), FIELDPUT(3, '%s'), "
      "FIELDPUT(4, '%s')), NIL)\n";
  auto add = [&](int pu, const std::string& code, const char* file) {
    char buf[512];
    std::snprintf(buf, sizeof buf, row.c_str(), pu, code.c_str(), file);
    return std::string(buf);
  };
  describe(
      "1\n  N10002\n2\n  1N10004\n"
      "  PUBLIC AKPRIL\n  AKPRIL := {'DMO'}\n"
      "  mk := !FILE('hlp\\helps.dbf')\n"
      "  IF(mk, DBCREATE('hlp\\helps', {{'P_U', 'N', 1, 0}, {'KP', 'C', 3, 0}, {'KOD', 'C', 20, "
      "0}, "
      "{'FNAME', 'C', 12, 0}}), NIL)\n"
      "  IF(mk, DBUSEAREA(.T., NIL, 'hlp\\helps', 'H', .F.), NIL)\n" +
      add(1, code_of("0  1N10005"), "b.txt") + add(0, code_of("0  1N10005"), "a.txt") +
      add(0, code_of("0  0N10000"), "b.txt") +
      "  IF(mk, DBCLOSEAREA(), NIL)\n"
      "4\n  1N10005\n  r := HELPER('hlp')\n  EVAL(BOUT, 0, 0, 'first ' + r + ' ' + UPRVIV, 1)\n  "
      "INKEY(0)\n"
      "5\n  0N10000\n  r := HELPER('hlp')\n  EVAL(BOUT, 0, 0, 'second ' + r, 1)\n  INKEY(0)\n");
  auto shots =
      run("checkpoint a\nkey F1\ncheckpoint keys\nkey Enter\nkey Enter\ncheckpoint b\nkey "
          "F2\ncheckpoint history\nkey Enter "
          "BS\ncheckpoint back\n"
          "key Down Enter\ncheckpoint missing\nkey PgDn\ncheckpoint page2\nkey F5\ncheckpoint "
          "print\nkey F10\n"
          "checkpoint after\nkey Esc\ncheckpoint first\nkey Enter\ncheckpoint second\nkey "
          "BS\ncheckpoint done\n"
          "key Enter\n");
  const struct {
    const char* at;
    std::vector<std::string> shown;
  } checks[] = {
      {"a",
       {"Первая тема", "│Строка один ссылка и {без собаки}", "│пропавшая и {обрыв", "┤1├─",
        "┤PgDn↓├", "1Инфо"}},
      {"keys",
       {"Приложение    - DM", "Файл помощи   - a.txt", "Enter         - вызов текста по ссылке"}},
      {"b", {"Вторая тема", "┤←BackSpace├", "│Текст второй темы", "───────┐"}},
      {"history", {"Какие пункты помощи загружены:", "Первая тема (a.txt)", "Вторая тема (b.txt)"}},
      {"back", {"Первая тема", "│Строка один ссылка"}},
      {"missing", {"Первая тема", "│пропавшая и {обрыв"}},
      {"page2", {"│строка 24", "│дальше", "┤2├─", "┤PgUp↑├", "───────┘"}},
      {"print", {"Предварительный просмотр", "Первая тема", "строка 3"}},
      {"after", {"│строка 24"}},
      {"first", {"first EXIT FForma.out"}},
      {"second", {"Вторая тема"}},
      {"done", {"second BACK"}},
  };
  for (const auto& c : checks) {
    SCOPED_TRACE(c.at);
    for (const std::string& s : c.shown) shows(shots[c.at], s);
  }
  // The link to a missing file came back to the link that was chosen.
  EXPECT_EQ(shots["missing"].find("ссылка"), shots["back"].find("ссылка"));
  EXPECT_EQ(test::read_file(dir / "Forma.out"), "report");
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_NE(e.path().filename().string().rfind("_hlp", 0), 0u) << e.path();
}

TEST(HelpTopic, TitleAndLinks) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* title;
    std::vector<std::string> shown;
    std::vector<std::string> targets;
  };
  const Case cases[] = {
      {"no title line", {"a", "b"}, "", {"a", "b"}, {}},
      {"title first takes the blank lines after it", {"! Т ", "", " ", "x"}, "Т", {"x"}, {}},
      {"a blank line before the title takes those after it",
       {"x", "", "!T", "", "y"},
       "T",
       {"x", "y"},
       {}},
      {"links, braces without @, an unclosed brace",
       {"{a@X.TXT} {b} {c@Y}", "{d@Z} {e"},
       "",
       {"a {b} c", "d {e"},
       {"X.TXT", "Y", "Z"}},
      {"the next closing brace closes an open one", {"{e {f@G}"}, "", {"e {f"}, {"G"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    common::HelpTopic t = common::parse_topic(c.lines);
    EXPECT_EQ(t.title, c.title);
    EXPECT_EQ(t.lines, c.shown);
    std::vector<std::string> targets;
    for (const auto& l : t.links) targets.push_back(l.target);
    EXPECT_EQ(targets, c.targets);
  }
  EXPECT_EQ(common::split_help_lines("a\r\nb\r\n  "), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(common::split_help_lines("a\r\nb"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(common::split_help_lines("a\nb\r\n\x1A"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace kvel::scenario
