// The demo hands its asset cards to a spreadsheet from the menu bar screen:
// the runner writes the cards, the office suite's Basic macro puts them under
// the template's header, and the user is told where the document is. Without
// an office suite the office export's own message shows and nothing is left.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/office/finder.h"
#include "scenarios/scenario.h"
#include "support/test_support.h"

namespace kvel::scenario {
namespace {

namespace fs = std::filesystem;

// The first sheet's rows as "cell|cell|..." lines, read from the stored
// document with unzip, apart from the suite that wrote it.
std::string sheet_rows(const fs::path& ods) {
  std::string cmd = "unzip -p '" + ods.string() + "' content.xml";
  std::string xml;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) xml.append(buf, n);
    pclose(p);
  }
  std::string rows;
  for (size_t at = xml.find("<table:table-row"); at != std::string::npos;
       at = xml.find("<table:table-row", at + 1)) {
    size_t end = xml.find("</table:table-row>", at);
    std::string row;
    for (size_t p = xml.find("<text:p>", at); p < end; p = xml.find("<text:p>", p + 1)) {
      size_t q = xml.find("</text:p>", p);
      row += (row.empty() ? "" : "|") + xml.substr(p + 8, q - p - 8);
    }
    if (!row.empty()) rows += row + "\n";
  }
  return rows;
}

// Sets KVEL_OFFICE_PATH for one case and puts back what was there.
class OfficePathFor {
 public:
  explicit OfficePathFor(const char* path) : path_(path) {
    if (const char* v = std::getenv("KVEL_OFFICE_PATH")) old_ = v;
    if (path_) setenv("KVEL_OFFICE_PATH", path_, 1);
  }
  ~OfficePathFor() {
    if (!path_) return;
    if (old_) setenv("KVEL_OFFICE_PATH", old_->c_str(), 1);
    else unsetenv("KVEL_OFFICE_PATH");
  }

 private:
  const char* path_;
  std::optional<std::string> old_;
};

TEST(DemoScenario, AssetCardsToASpreadsheet) {
  const std::string to_export =
      "scenario demo: the asset cards to a spreadsheet\n"
      "copy ../../examples/demo as demo\n"
      "run kvel cpath=demo\n"
      "checkpoint login\ntext 2\nkey Enter\n"
      "checkpoint main menu\n"
      "key Down Down Down Down\n"
      "checkpoint examples item\n"
      "key Enter\n"
      "checkpoint examples\n"
      "key Up\n"
      "checkpoint bar item\n"
      "key Enter\n"
      "checkpoint menu bar\n"
      "key Enter\n"
      "checkpoint description list\n"
      "expect row 6 col 1 \"│ Выгрузка в таблицу │\"\n"
      "key Down Down Down Enter\n"
      "checkpoint exported\n"
      "expect row 0 col 27 \" КВЕЛ: выгрузка в таблицу \"\n";
  const std::string leave =
      "key Enter\n"
      "checkpoint bar again\n"
      "key Esc Left\n"
      "checkpoint leave\n"
      "key Enter\n"
      "checkpoint examples again\n"
      "key Esc\n"
      "checkpoint main menu again\n"
      "key Esc\n"
      "at end\n"
      "expect exit 0\n"
      "expect file demo/kart.txt missing\n";
  struct Case {
    const char* name;
    const char* office_path;  // nullptr: the suite found on PATH
    std::string shown;        // expectations at the checkpoint "exported"
    const char* result;       // the document's rows; nullptr: no document
  };
  const Case cases[] = {
      {"no office suite", "",
       "expect row 10 col 17 \"│  Не установлен com.sun.star.ServiceManager │\"\n", nullptr},
      {"exported through the suite", nullptr,
       "expect row 10 col 24 \"│ Карточки выгружены в таблицу: │\"\n"
       "expect row 11 col 24 \"│       demo/kart_out.ods       │\"\n",
       "Инв. номер|Наименование|Стоимость\n"
       "1001|Станок токарный 1К62|186000\n"
       "1002|Автомобиль ГАЗ-3302|742500\n"},
  };
  fs::path runner = test::binary_dir() / "app" / "kvel";
  if (!fs::exists(runner)) GTEST_SKIP() << "kvel is not built";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.office_path && !office::find_office().usable()) {
      std::printf("skipped \"%s\": LibreOffice with python3-uno is not installed\n", c.name);
      continue;
    }
    OfficePathFor path(c.office_path);
    std::string script = to_export + c.shown + leave +
                         (c.result ? "expect file demo/kart_out.ods exists\n"
                                   : "expect file demo/kart_out.ods missing\n");
    auto sc = parse(script, test::source_dir() / "tests" / "scenarios");
    ASSERT_TRUE(sc.ok()) << sc.status().message();
    std::string rows;
    Outcome o = run(sc.value(), runner, [&](const fs::path& dir) {
      if (c.result && fs::exists(dir / "demo" / "kart_out.ods")) {
        rows = sheet_rows(dir / "demo" / "kart_out.ods");
      }
    });
    for (const auto& f : o.failures) ADD_FAILURE() << f << "\n" << o.output;
    if (c.result) {
      EXPECT_EQ(rows, c.result);
    }
  }
}

}  // namespace
}  // namespace kvel::scenario
