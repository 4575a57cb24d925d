// The minimal entries of the guide for description authors, one file per
// procedure code under examples/authoring, each built from its text form and
// run by the kvel executable as a user would meet it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/desc_text.h"
#include "scenarios/scenario.h"
#include "support/test_support.h"

namespace kvel::scenario {
namespace {

namespace fs = std::filesystem;

// Each entry holds the text descriptions to compile and the scenario lines that check the kvel
// run.
struct Example {
  // Each pair names a file under examples/authoring and the extension its compiled parts get in
  // the working directory; the first file's name also names the scenario.
  std::vector<std::pair<const char*, const char*>> files;  // text form, extension
  // This text is appended to the generated header, so it holds only checkpoints, keys and
  // expectations, ending with "at end" and the expected exit and files.
  const char* script;                                      // after "run kvel ext=1"
};

// The helper compiles each file into base/work, then builds a scenario that copies work into the
// run directory and runs kvel. For z00 the outer description becomes offset.1 and control.1 and
// the inner one offset.2 and control.2.
void run_example(const Example& e) {
  const std::string name = e.files.front().first;
  // Every failure below is tagged with the entry's first file, since all entries run inside one
  // test.
  SCOPED_TRACE(name);
  test::TempDir base;
  fs::create_directories(base / "work");
  for (const auto& [file, ext] : e.files) {
    std::string text = test::read_file(test::source_dir() / "examples" / "authoring" / file);
    common::DescCompile d = common::compile_description(text);
    // The message reads problems[0] only when the assertion fails, so an empty list is never
    // indexed; an ASSERT failure returns from run_example only, so the test's loop goes on with
    // the next entry.
    ASSERT_TRUE(d.problems.empty()) << d.problems[0].message;
    test::write_file(base / "work" / (std::string("offset.") + ext), d.image.offset);
    test::write_file(base / "work" / (std::string("control.") + ext), d.image.control);
  }
  // For m01 the scenario text begins "scenario m01.txt", "copy work as .", "run kvel ext=1",
  // followed by the entry's script.
  auto sc = parse("scenario " + name + "\ncopy work as .\nrun kvel ext=1\n" + e.script, base.path());
  ASSERT_TRUE(sc.ok()) << sc.status().message();
  Outcome o = run(sc.value(), test::binary_dir() / "app" / "kvel");
  // When the run did not happen, the first failure, if there is one, becomes the message and the
  // per-expectation reports are skipped.
  ASSERT_TRUE(o.ran) << (o.failures.empty() ? "" : o.failures[0]);
  // Each failed expectation is reported separately with the captured output, so one entry can show
  // several mismatches at once.
  for (const auto& f : o.failures) ADD_FAILURE() << f << "\n" << o.output;
}

TEST(AuthoringExamples, EachMinimalEntryRuns) {
  // Only z00 has two files, with the nested description compiled to extension 2. In the file
  // expectations the C++ text "\\r\\n" leaves a backslash escape in the scenario itself, so the
  // scenario parser, not the compiler, turns it into CR LF.
  const Example examples[] = {
      {{{"m01.txt", "1"}},
       "checkpoint menu\nexpect row 0 col 35 \" Меню \"\nexpect row 11 col 35 \"║ Привет ║\"\n"
       "key Enter\ncheckpoint hello\nexpect row 11 col 35 \"│ Привет! │\"\nkey Enter\n"
       "checkpoint back\nkey Esc\nat end\nexpect exit 0\n"},
      {{{"n10.txt", "1"}}, "checkpoint shown\nexpect row 11 col 33 \"│ 6 * 7 = 42 │\"\nkey Enter\nat end\nexpect exit 0\n"},
      {{{"i00.txt", "1"}},
       "checkpoint bar\nexpect row 1 col 3 \"Файл      Выход\"\nkey Enter\ncheckpoint list\n"
       "expect row 3 col 0 \"│ Привет │\"\nkey Enter\ncheckpoint hello\n"
       "expect row 11 col 28 \"│ Привет из меню-строки │\"\nkey Enter\ncheckpoint back\nkey Esc\nat end\nexpect exit 0\n"},
      {{{"z00.txt", "1"}, {"z00_inner.txt", "2"}},
       "checkpoint nested\nexpect row 10 col 29 \"│ Вложенное описание │\"\nexpect row 11 col 29 \"│      уровень 2     │\"\n"
       "key Enter\nat end\nexpect exit 0\n"},
      {{{"n11.txt", "1"}},
       "checkpoint grid\nexpect row 4 col 0 \"║Яблоко       │   12.50\"\nkey Right Enter\ncheckpoint editing\n"
       "key Ctrl+Y\ntext 14\nkey Enter\ncheckpoint edited\nexpect row 4 col 0 \"║Яблоко       │   14.00\"\n"
       "key Esc\nat end\nexpect exit 0\nexpect file tovar.dbf contains \"   14.00\"\n"},
      {{{"f04.txt", "1"}},
       "checkpoint form\nexpect row 12 col 28 \"│ Название Груша        │\"\nkey Ctrl+Y\ntext Слива\nkey Enter\n"
       "checkpoint found\nexpect row 11 col 31 \"│ Найдено: Слива │\"\nkey Enter\nat end\nexpect exit 0\n"},
      {{{"f12.txt", "1"}}, "checkpoint branch\nexpect row 11 col 35 \"│ Ветка 1 │\"\nkey Enter\nat end\nexpect exit 0\n"},
      {{{"i02.txt", "1"}},
       "at end\nexpect exit 0\nexpect file prod.txt equals \"Север             10.00\\r\\nСевер              2.50\\r\\n"
       "Итого Север       12.50\\r\\n\\r\\nЮг                 5.00\\r\\nИтого Юг           5.00\\r\\n\"\n"},
      {{{"i20.txt", "1"}},
       "checkpoint viewer\nexpect row 2 col 1 \"Первая строка\"\nexpect row 3 col 1 \"Вторая строка\"\n"
       "key F10\nat end\nexpect exit 0\nexpect file rep.txt exists\n"},
      {{{"p07.txt", "1"}},
       "checkpoint loaded\nexpect row 10 col 33 \"│ ООО Пример │\"\nexpect row 11 col 33 \"│  НДС 20 %  │\"\n"
       "key Enter\nat end\nexpect exit 0\n"},
      {{{"d06.txt", "1"}},
       "checkpoint built\nexpect row 11 col 32 \"│ Первая: Груша │\"\nkey Enter\nat end\nexpect exit 0\n"
       "expect file tovar_n.ntx exists\n"},
      {{{"n06.txt", "1"}},
       "checkpoint built\nexpect row 11 col 32 \"│ Первая: Груша │\"\nkey Enter\nat end\nexpect exit 0\n"
       "expect file tovar_u.ntx exists\n"},
      {{{"l03.txt", "1"}}, "checkpoint packed\nexpect row 11 col 33 \"│ Записей: 1 │\"\nkey Enter\nat end\nexpect exit 0\n"},
      {{{"d05.txt", "1"}},
       "checkpoint windows\nexpect row 4 col 0 \"║  1 │ Счёт       │\"\nexpect row 11 col 0 \"║Бумага     │    10\"\n"
       "key Down\ncheckpoint second\nexpect row 11 col 0 \"║Стол       │     1\"\nkey Del\ncheckpoint marked\n"
       "expect row 5 col 0 \"║  2 │ Накладная  │ Удалено\"\nkey Esc\nat end\nexpect exit 0\n"
       "expect file docs.dbf contains \"Удалено\"\n"},
      {{{"n12.txt", "1"}},
       "checkpoint grid\nexpect row 6 col 5 \"║Петров     │   250 │  2\"\nkey Down\nkey +\ncheckpoint added\n"
       "expect row 7 col 5 \"║           │     0 │  3\"\nkey Esc\ncheckpoint after\n"
       "expect row 11 col 27 \"│ Строк: 3, первая Иванов │\"\nkey Enter\nat end\nexpect exit 0\n"},
      {{{"f00.txt", "1"}},
       "checkpoint emptied\nexpect row 11 col 26 \"│ Записей после очистки: 0 │\"\nkey Enter\nat end\nexpect exit 0\n"},
      {{{"s18.txt", "1"}},
       "checkpoint added\nexpect row 11 col 27 \"│ Добавлены: Слива Яблоко │\"\nkey Enter\nat end\nexpect exit 0\n"},
      {{{"n00.txt", "1"}},
       "at end\nexpect exit 0\nexpect file spisok.txt equals \"Груша   \\r\\n\\x1a\"\n"
       "expect file kopia.dbf contains \"Слива\"\nexpect file kopia.dbf contains \"Груша\"\n"},
      {{{"i06.txt", "1"}},
       "checkpoint loaded\nexpect row 11 col 27 \"│ Платежей: 2 на 1575.50 │\"\nkey Enter\nat end\nexpect exit 0\n"},
      {{{"d14.txt", "1"}},
       "at end\nexpect exit 0\n"
       "expect file notice.txt equals \"Платёж от ИП Петров    на сумму      75.50 руб.\\r\\n\"\n"},
      {{{"n01.txt", "1"}},
       "checkpoint replaced\nexpect row 11 col 27 \"│ Цены: 11.00 30.00 50.00 │\"\nkey Enter\nat end\nexpect exit 0\n"},
      {{{"n02.txt", "1"}},
       "checkpoint sums\nexpect row 11 col 26 \"│ Итоги: 100=3.00 200=5.00 │\"\nkey Enter\nat end\nexpect exit 0\n"},
      {{{"s11.txt", "1"}},
       "checkpoint sums\nexpect row 11 col 26 \"│ Итоги: 100=3.00 200=55.00 │\"\nkey Enter\nat end\nexpect exit 0\n"},
      {{{"n31.txt", "1"}},
       "checkpoint card\nexpect row 4 col 10 \"║ Запись 1\"\nexpect row 5 col 10 \"║ Название  Слива\"\nkey PgDn\n"
       "checkpoint next\nexpect row 5 col 10 \"║ Название  Груша\"\nkey PgUp\ncheckpoint first\nkey Down\n"
       "checkpoint price\nkey Ctrl+Y\ntext 35\nkey Enter\ncheckpoint edited\nexpect row 6 col 10 \"║ Цена         35.00\"\n"
       "key Esc\nat end\nexpect exit 0\nexpect file tovar.dbf contains \"   35.00\"\n"},
      {{{"z07.txt", "1"}},
       "checkpoint code\nexpect row 12 col 26 \"Введите код исполнителя: 0\"\ntext 1\nkey Enter\ncheckpoint password\n"
       "text abc\nkey Enter\ncheckpoint current\ntext abc\nkey Enter\ncheckpoint new\ntext xyz\nkey Enter\n"
       "checkpoint confirm\nexpect row 11 col 31 \"Заменить пароль ?\"\nkey Left Enter\ncheckpoint in\n"
       "expect row 10 col 30 \"│ Работает: Иванов │\"\nkey Enter\nat end\nexpect exit 0\n"},
  };
  // Entries run in array order, and a failing entry does not stop the ones after it.
  for (const Example& e : examples) run_example(e);
}

}  // namespace
}  // namespace kvel::scenario
