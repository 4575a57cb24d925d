/*
 * Tests the COPUN backup utility and its helpers. Pure functions come first: copy-count endings,
 * date-mask naming, wildcards, sort keys, list lines, configuration parsing, mount-table scanning
 * and archiver command lines. End-to-end runs then build a small indexed table, drive COPUN
 * through a description file with scripted keys, and inspect the copies directory, the table bytes
 * and screen checkpoints. The Backup fixture rebuilds the table before each test. Its copun()
 * helper writes COPUN.CFG in CP866 with any extra lines placed first, so they override the usual
 * keys. Restore and delete runs rely on a copy made earlier by mode 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/archiver.h"
#include "common/copun.h"
#include "common/cp866_text.h"
#include "common/main.h"
#include "platform/rtl/cp866.h"
#include "net_fixture.h"

namespace kvel::common {
namespace {

namespace fs = std::filesystem;

// The ending follows the last two digits: 11 to 14 and 111 to 114 take the same form as 0 and 5,
// while 21 and 101 behave like 1, and 22 and 122 like 2.
TEST(Copun, EndingOfTheCopiesCount) {
  struct Case {
    long n;
    const char* ending;
  };
  static const Case cases[] = {{0, "й"},  {1, "ю"},  {2, "и"},   {4, "и"},   {5, "й"},   {11, "й"},  {14, "й"},
                               {21, "ю"}, {22, "и"}, {101, "ю"}, {111, "й"}, {112, "й"}, {114, "й"}, {122, "и"}};
  // cend gives CP866 bytes, so from866 turns them into UTF-8 before comparing with the literal;
  // the count is printed on failure.
  for (const Case& c : cases) EXPECT_EQ(from866(cend(c.n)), c.ending) << c.n;
}

TEST(Copun, NameMaskPatternSortKeyAndListLine) {
  struct Case {
    const char* mask;
    const char* name;     // the mask applied on 5 March 2024
    const char* pattern;  // the reading wildcard with extension "zip"
  };
  // Each run of date letters in a mask becomes digits or a month abbreviation in the name and one
  // question mark per character in the pattern; the three-letter month run gives three characters,
  // and a mask with no date letters stays literal.
  static const Case cases[] = {
      {"KOPДДММГГ", "KOP050324", "KOP??????.ZIP"},
      {"ДДМММГГ", "05MAR24", "???????.ZIP"},
      {"BASE", "BASE", "BASE.ZIP"},
      {"ГГ_ДД", "24_05", "??_??.ZIP"},
  };
  for (const Case& c : cases) {
    // ru turns the UTF-8 mask literal into the CP866 form the library takes; the extension comes
    // out upper-cased in the pattern.
    EXPECT_EQ(apply_name_mask(ru(c.mask), 5, 3, 2024), c.name) << c.mask;
    EXPECT_EQ(copy_pattern(ru(c.mask), "zip"), c.pattern) << c.mask;
  }
  // Year, month, day, then the other characters: copies of one date by those.
  const std::string mask = ru("KДДМММГГ");
  // Year ranks first, so a December copy of one year sorts before a January copy of the next.
  EXPECT_LT(copy_sort_key("K31DEC23", mask), copy_sort_key("K01JAN24", mask));
  // Same date: the remaining characters decide, so A comes before K.
  EXPECT_LT(copy_sort_key("A05MAR24", mask), copy_sort_key("K05MAR24", mask));
  // Within a year, month ranks before day, so day 05 of an earlier month precedes day 01 of a
  // later one.
  EXPECT_LT(copy_sort_key("K05FEB24", mask), copy_sort_key("K01MAR24", mask));

  // Two month-name tables: the mask with a day takes its word from gen, while the mask with only
  // month and year takes it from nom, as the two expected lines show.
  const std::vector<std::string> gen = {ru("января"), ru("февраля"), ru("марта")};
  const std::vector<std::string> nom = {ru("январь"), ru("февраль"), ru("март")};
  // The list line is the file name, blanks, and in brackets the month word padded with blanks
  // before the two-digit year.
  EXPECT_EQ(from866(copy_entry("K05MAR24.ZIP", mask, gen, nom)), "K05MAR24.ZIP  (за05марта     24г.)");
  EXPECT_EQ(from866(copy_entry("K0324.ZIP", ru("KММГГ"), gen, nom)), "K0324.ZIP   (замарт      24г.)");
  EXPECT_EQ(copy_entry("K45MAR24.ZIP", mask, gen, nom), "K45MAR24.ZIP");  // no such day
  // A mask without date letters yields the bare file name.
  EXPECT_EQ(copy_entry("BASE.ZIP", "BASE", gen, nom), "BASE.ZIP");
}

TEST(Copun, ConfigurationLines) {
  // Keys are trimmed and upper-cased with inner blanks removed, so " c archk " becomes CARCHK.
  // Values are trimmed but keep inner blanks. A line without '=' is dropped, and an empty value is
  // kept.
  auto c = parse_copun_config(" c archk = zip \r\nCARCHK=arj\r\nTHEREW\r\nUPASSW= Secret 1\nD=", "\r\n");
  EXPECT_EQ(c["CARCHK"], "zip");  // the first line of a key counts
  EXPECT_EQ(c["UPASSW"], "Secret 1");
  EXPECT_EQ(c.count("THEREW"), 0u);
  EXPECT_EQ(c["D"], "");
  // The separator is the second argument, so any delimiter can split the lines.
  EXPECT_EQ(parse_copun_config("A=1;B=2", ";")["B"], "2");
}

TEST(Copun, RemovableMediaFromTheMountTable) {
  // Mount-table lines in the /proc/mounts layout: device, mount point, type and options.
  const char* mounts =
      "/dev/sda1 / ext4 rw 0 0\n"
      "/dev/sdb1 /media/anna/USB\\040STICK vfat rw 0 0\n"
      "/dev/sdc1 /mnt/backup ext4 rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n";
  // The mount points under /media and /mnt come back in table order, with the octal escape \040
  // decoded to a space; the root and tmpfs lines are left out.
  EXPECT_EQ(removable_mounts(mounts), (std::vector<std::string>{"/media/anna/USB STICK", "/mnt/backup"}));
}

TEST(Archiver, OptionsAndCommandLines) {
  // The 32-bit program's options, as the family translates them.
  PkzipOptions p = pkzip_options("-ax", "-P", true);
  EXPECT_EQ(p.options, "-add -excl= -204");
  EXPECT_EQ(p.further, "-path=specify");
  // With these arguments -o becomes -over=all and -sKEY becomes -pass=KEY, and the command word is
  // -extr instead of -add.
  EXPECT_EQ(pkzip_options("-o -sKEY", "-e", false).options, "-extr -over=all -pass=KEY -204");
  // The leading junk word is dropped, -rp expands to recursion and path options, and the last word
  // passes through.
  EXPECT_EQ(translate_options("junk -rp tail", true), "-rec -path=specify tail");

  struct Case {
    const char* program;
    ArchiverFamily family;
    const char* options;
    const char* create;
    const char* test;
    const char* extract;
  };
  // Each family quotes the program, archive and files as shell words and ends with the
  // redirections. They differ in where the target goes: ARJ takes it as a directory with a
  // trailing slash, 7z with -o glued to it, and zip through -d. The zip options -rsPW become -r
  // and a quoted -P password.
  static const Case cases[] = {
      {"ARJ.EXE", ArchiverFamily::Arj, "-gpw",
       "'/b/arj' a -gpw -y '/c/k 1.arj' 'A.DBF' </dev/null >/dev/null",
       "'/b/arj' t -gpw '/c/k 1.arj' </dev/null >/dev/null",
       "'/b/arj' x -gpw -y '/c/k 1.arj' '/d/t/' </dev/null >/dev/null"},
      {"7z", ArchiverFamily::SevenZip, "-pSecret",
       "'/b/7z' a -pSecret -y '/c/k 1.arj' 'A.DBF' </dev/null >/dev/null",
       "'/b/7z' t -pSecret '/c/k 1.arj' </dev/null >/dev/null",
       "'/b/7z' x -pSecret -y '/c/k 1.arj' -o'/d/t' </dev/null >/dev/null"},
      {"pkzip.exe", ArchiverFamily::Zip, "-rsPW",
       "'/b/zip' -r -P 'PW' '/c/k 1.arj' 'A.DBF' </dev/null >/dev/null",
       "'/b/zip' -t -P 'PW' '/c/k 1.arj' </dev/null >/dev/null",
       "'/b/zip' -P 'PW' '/c/k 1.arj' -d '/d/t' </dev/null >/dev/null"},
      {"tar", ArchiverFamily::Other, "-cf", "'/b/tar' -cf '/c/k 1.arj' 'A.DBF' </dev/null >/dev/null",
       "'/b/tar' t '/c/k 1.arj' </dev/null >/dev/null", "'/b/tar' -cf '/c/k 1.arj' '/d/t/' </dev/null >/dev/null"},
  };
  for (const Case& c : cases) {
    ArchiverCall a;
    a.name = c.program;
    a.family = archiver_family(c.program);
    EXPECT_EQ(a.family, c.family) << c.program;
    // The program path is cut from the expected create line: the characters from index 4 up to the
    // next quote give the bare name. For example, "'/b/arj' a ..." has its quote at index 7,
    // giving arj, so the call and the expectations share one source.
    a.program = std::string("/b/") + std::string(c.create).substr(4, std::string(c.create).find('\'', 1) - 4);
    a.options = c.options;
    a.archive = "/c/k 1.arj";
    a.files = {"A.DBF"};
    a.target = "/d/t";
    // The DOS-style " > NUL" is translated into the /dev/null redirection seen at the end of every
    // expected line.
    a.redirect = shell_redirect(" > NUL");
    EXPECT_EQ(create_command(a), c.create) << c.program;
    EXPECT_EQ(test_command(a), c.test) << c.program;
    EXPECT_EQ(extract_command(a), c.extract) << c.program;
  }
  // Other redirect targets are kept but quoted as shell words.
  EXPECT_EQ(shell_redirect(">LOG.TXT"), ">'LOG.TXT'");
  // A single quote inside a word closes the quoting, is escaped with a backslash and reopens it,
  // the usual POSIX shell form.
  EXPECT_EQ(shell_word("it's"), "'it'\\''s'");
}

// ---------------------------------------------------------------------------
// The utility with the real archivers, on a table with an index.

std::string tool(const std::string& args) {
  // Runs the kvel-dbf tool from the build tree with stderr merged into stdout. Returns all its
  // output followed by "exit" and the pclose status; if popen fails the result is empty.
  std::string out;
  std::string cmd = "'" + (test::binary_dir() / "tools" / "kvel-dbf").string() + "' " + args + " 2>&1";
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose returns a wait status rather than the plain exit code, so callers only look for "exit
    // 0".
    out += "\nexit " + std::to_string(::pclose(p));
  }
  return out;
}

// One real archiver setup: the configuration lines for creating and restoring with a password, the
// copy extension, and a restore line with a wrong password for the failure tests.
struct Archiver {
  const char* name;
  const char* create;   // CARCHK / CADDIK
  const char* restore;  // UARCHK / UADDIK
  const char* ext;
  const char* password_option;  // the restore option giving a wrong password
};
// The restore program is named apart from the creating one, e.g. unzip for zip copies, and ARJ in
// capitals.
const Archiver kArchivers[] = {
    {"arj", "CARCHK=arj\r\nCADDIK=a -gsecret", "UARCHK=ARJ\r\nUADDIK=x -gsecret", "arj", "UADDIK=x -gwrong"},
    {"zip", "CARCHK=zip\r\nCADDIK=-P secret", "UARCHK=unzip\r\nUADDIK=-P secret", "zip", "UADDIK=-P wrong"},
    {"7z", "CARCHK=7z\r\nCADDIK=a -psecret", "UARCHK=7z\r\nUADDIK=x -psecret", "7z", "UADDIK=x -pwrong"},
};

// Keys with a checkpoint after each, named tag1, tag2, ...: a dialog takes
// its key only once the one before it has gone.
std::string paced(const std::vector<std::string>& keys, const std::string& tag) {
  std::string out;
  for (size_t i = 0; i < keys.size(); ++i)
    out += "checkpoint " + tag + std::to_string(i + 1) + "\nkey " + keys[i] + "\n";
  return out;
}

struct Backup : ::testing::Test {
  test::RunnerFixture f;
  void SetUp() override {
    fs::create_directories("data");
    fs::create_directories("copies");
    // Builds data/kart with three records and an index on NAME, the two files every test archives
    // or restores.
    run_all(f.rt(), {
                        R"(DBCREATE("data/kart", {{"NAME", "C", 10, 0}, {"SUM", "N", 8, 2}}))",
                        R"(DBUSEAREA(.T., , "data/kart", "KART", .F.))",
                        R"(AEVAL({"Ivanov", "Petrov", "Sidorov"}, {|x, i| DBAPPEND(), FIELDPUT(1, x), FIELDPUT(2, i * 100)}))",
                        R"(DBCREATEINDEX("data/kart", "NAME", {|| NAME}))",
                        R"(DBCLOSEAREA())",
                    });
  }
  // Runs COPUN in the given mode with the configuration and the keys; the
  // exit code it leaves.
  int copun(const Archiver& a, int mode, const std::string& extra, const std::string& keys,
            const std::string& file = "copun.cfg") {
    // The create keys point at DATA in capitals while the restore keys use lower-case data; every
    // mask and extension follows the chosen archiver.
    std::string cfg = std::string(a.create) + "\r\n" + a.restore + "\r\nCPATHD=DATA\r\nCPATHK=COPIES\r\n" +
                      "CIDENT=KOPДДММГГ\r\nCEXTEN=" + a.ext + "\r\nCONCEK=2\r\nUPATHD=data\r\nUPATHK=copies\r\n" +
                      "UIDENT=KOPДДММГГ\r\nUEXTEN=" + a.ext + "\r\nUONCEK=1\r\nDPATHK=copies\r\nDIDENT=KOPДДММГГ\r\n" +
                      "DEXTEN=" + a.ext + "\r\n";
    // Extra lines go first so that, since the first line of a key counts, they override the
    // defaults below. The whole file is written in CP866.
    test::write_file("COPUN.CFG", to866(extra + cfg));
    // A fixed description script whose last line calls COPUN with the given configuration file
    // name and mode.
    f.describe("1\n  N10009\n9\n  0N10000\n  COPUN(\"" + file + "\", " + std::to_string(mode) + ")\n");
    f.keys(keys);
    // The expected exit codes differ by mode on success; the failures checked here give 1.
    return run_description(f.rt());
  }
  std::string names() { return tool("list data/kart.dbf"); }
  std::vector<std::string> copies() {
    std::vector<std::string> out;
    // Directory iteration order is unspecified, so tests check only the size or a single element.
    for (const auto& e : fs::directory_iterator("copies")) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST_F(Backup, CreateRestoreAfterAChangeAndDeleteWithEachArchiver) {
  for (const Archiver& a : kArchivers) {
    SCOPED_TRACE(a.name);
    const std::string before = names();
    ASSERT_NE(before.find("Petrov"), std::string::npos) << before;
    // Mode 1 must leave exactly one copy.
    ASSERT_EQ(copun(a, 1, "", ""), 56);
    ASSERT_EQ(copies().size(), 1u);
    const std::string copy = copies()[0];
    // Checks the KOP prefix and the upper-cased extension, skipping the date digits between them.
    EXPECT_EQ(copy.substr(0, 3) + copy.substr(copy.size() - std::string(a.ext).size() - 1),
              std::string("KOP.") + rtl::cp866::upper(a.ext));

    // Changes record 2 and appends one with the index open, so a faithful restore must undo both
    // the data and the index change.
    run_all(f.rt(), {R"(DBUSEAREA(.T., , "data/kart", "KART", .F.))", R"(ORDLISTADD("data/kart"))", "DBGOTO(2)",
                     R"(FIELDPUT(1, "Smirnov"))", "DBAPPEND()", R"(FIELDPUT(1, "Newman"))", "DBCLOSEAREA()"});
    ASSERT_NE(names().find("Smirnov"), std::string::npos);

    // The list of one copy, Enter on it, Enter on " Подтвердить ".
    const std::string n = a.name;
    // The two Enters pick the only copy in the list, then confirm.
    EXPECT_EQ(copun(a, 2, "", paced({"Enter", "Enter"}, "restore" + n)), 57);
    EXPECT_NE(f.row("restore" + n + "1", 0).find("Восстановление копии"), std::string::npos);
    EXPECT_NE(f.at("restore" + n + "1")->text().find("Выберите копию для восстановления"), std::string::npos);
    // The restored table lists exactly as it did before the change.
    EXPECT_EQ(names(), before);
    // The check tool must accept the restored table together with its index; its output is printed
    // on failure.
    EXPECT_NE(tool("check data/kart.dbf data/kart.ntx").find("exit 0"), std::string::npos)
        << tool("check data/kart.dbf data/kart.ntx");
    // Nothing of the extraction is left beside the tables.
    for (const auto& e : fs::directory_iterator("data"))
      EXPECT_EQ(e.path().filename().string().find("restore"), std::string::npos) << e.path();

    // The configured directory, the one copy confirmed with Enter, " Удалить ".
    EXPECT_EQ(copun(a, 3, "", paced({"Enter", "Enter", "Enter", "Enter"}, "delete" + n)), 58);
    // Checkpoint 3 is the screen before the third key, and 4 the screen before the last.
    EXPECT_NE(f.at("delete" + n + "3")->text().find("Вы выбрали 1 копию для удаления"), std::string::npos)
        << f.at("delete" + n + "3")->text();
    EXPECT_NE(f.at("delete" + n + "4")->text().find("Удалили 1 копию из 1"), std::string::npos);
    EXPECT_TRUE(copies().empty());
  }
}

TEST_F(Backup, AFailedExtractionLeavesTheTablesUntouched) {
  for (const Archiver& a : kArchivers) {
    SCOPED_TRACE(a.name);
    ASSERT_EQ(copun(a, 1, "", ""), 56);
    const std::string copy = "copies/" + copies()[0];
    // Changing the table after the copy makes any partial restore visible in its bytes.
    run_all(f.rt(), {R"(DBUSEAREA(.T., , "data/kart", "KART", .F.))", "DBGOTO(1)", R"(FIELDPUT(1, "Changed"))",
                     "DBCLOSEAREA()"});
    const std::string changed = test::read_file("data/kart.dbf");
    // A wrong password, then a damaged copy; with the tables to be cleared first.
    const std::string n = a.name;
    // The extra lines lead the file, so the wrong-password restore option overrides the one in
    // a.restore.
    EXPECT_EQ(copun(a, 2, std::string(a.password_option) + "\r\nUFIDEL=1\r\n", paced({"Enter", "Enter"}, "pw" + n)), 1);
    EXPECT_NE(f.at("pw" + n + "2")->text().find("Подтвердить"), std::string::npos);
    // Byte equality shows that the failed extraction left the table as it was.
    EXPECT_EQ(test::read_file("data/kart.dbf"), changed);
    std::string bytes = test::read_file(copy);
    // Halving the file truncates the archive, so extraction fails even with the right password.
    bytes.resize(bytes.size() / 2);
    test::write_file(copy, bytes);
    EXPECT_EQ(copun(a, 2, "UFIDEL=1\r\n", paced({"Enter", "Enter"}, "damaged" + n)), 1);
    EXPECT_NE(f.at("damaged" + n + "2")->text().find("Подтвердить"), std::string::npos);
    EXPECT_EQ(test::read_file("data/kart.dbf"), changed);
    EXPECT_TRUE(fs::exists("data/kart.ntx"));
    // Removing the damaged copy keeps copies() at one element for the next archiver.
    fs::remove(copy);
  }
}

TEST_F(Backup, RestoreIsRefusedWhileAnotherWorkstationHasATableOpen) {
  const Archiver& a = kArchivers[1];
  ASSERT_EQ(copun(a, 1, "", ""), 56);
  // A kvel-eval process fed through a pipe plays the other workstation.
  std::string other = "'" + (test::binary_dir() / "tools" / "kvel-eval").string() + "' >/dev/null";
  FILE* holder = ::popen(other.c_str(), "w");
  ASSERT_NE(holder, nullptr);
  // Opens the table shared, then writes held.txt as a signal that the open has happened.
  std::fputs("DBUSEAREA(.T., , 'data/kart', 'KART', .T.)\nMEMOWRIT('held.txt', 'x')\n", holder);
  std::fflush(holder);
  // Polls every 10 ms for up to 3000 tries, about 30 seconds, until the marker appears.
  for (int i = 0; i < 3000 && !fs::exists("held.txt"); ++i) ::usleep(10000);
  ASSERT_TRUE(fs::exists("held.txt"));
  const std::string before = test::read_file("data/kart.dbf");
  // Restore must fail while the table is open elsewhere; the screen before the third key names
  // kart.dbf, and the table bytes stay unchanged.
  EXPECT_EQ(copun(a, 2, "", paced({"Enter", "Enter", "Enter"}, "held")), 1);
  EXPECT_NE(f.at("held3")->text().find("kart.dbf"), std::string::npos) << f.at("held3")->text();
  EXPECT_EQ(test::read_file("data/kart.dbf"), before);
  // pclose closes the helper's input, which ends its script, and waits for it to exit.
  EXPECT_EQ(::pclose(holder), 0);
  // Once the other workstation has closed it, the copy goes back.
  EXPECT_EQ(copun(a, 2, "", paced({"Enter", "Enter"}, "free")), 57);
}

TEST_F(Backup, DialogsOfTheUtility) {
  struct Case {
    const char* name;
    bool copy_first;  // a copy made before
    int mode;
    const char* extra;  // configuration lines taking the place of the usual ones
    const char* keys;   // paced; the screen before the last key is checked
    int exit;
    const char* shown;
    const char* script;  // what "$$$.bat" holds afterwards ("": not looked at)
  };
  // A password is matched regardless of letter case, and Left moves to the replace button. The
  // script column is searched for in the $$$.bat file the run leaves.
  static const Case cases[] = {
      {"configuration missing", false, 1, "", "Enter", 1, "Не найден файл конфигурации", ""},
      {"wrong password", true, 2, "UPASSW=Secret\r\n", "w r o n g Enter Enter", 1, "Пароль неверен !", ""},
      {"right password in other letters", true, 2, "UPASSW=Secret\r\n", "s E c R e t Enter Enter Enter", 57,
       "Подтвердить", ""},
      {"an existing copy kept", true, 1, "", "Enter", 1, "уже существует", ""},
      {"an existing copy replaced", true, 1, "", "Left Enter", 56, "Переписать?", "mv -f"},
      {"the batch waits for a key", false, 1, "CONCEK=1\r\n", "", 56, "", "stty -icanon"},
      {"no copies: another device", false, 2, "UPATHK=data\r\n", "Right Enter Esc", 1,
       "Восстановление с устройства", ""},
  };
  const Archiver& a = kArchivers[1];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties copies so each case starts from a known state.
    for (const auto& e : fs::directory_iterator("copies")) fs::remove(e.path());
    if (c.copy_first) {
      ASSERT_EQ(copun(a, 1, "", ""), 56);
    }
    std::vector<std::string> keys;
    std::string k = c.keys;
    // Splits the key list at blanks; an empty list gives no keys, and two blanks in a row would
    // give an empty key name.
    for (size_t at = 0; at < k.size();) {
      size_t blank = k.find(' ', at);
      if (blank == std::string::npos) blank = k.size();
      keys.push_back(k.substr(at, blank - at));
      at = blank + 1;
    }
    // The tag ends in a blank, so the checkpoints read "dialog <name> 1", "dialog <name> 2", and
    // so on.
    std::string tag = std::string("dialog ") + c.name + " ";
    // Only this case names a file that is never written, so COPUN finds no configuration.
    const std::string file = std::string(c.name) == "configuration missing" ? "none.cfg" : "copun.cfg";
    EXPECT_EQ(copun(a, c.mode, c.extra, paced(keys, tag), file), c.exit);
    if (*c.shown) {
      // The screen compared is the one before the last key.
      const screen::Snapshot* at = f.at(tag + std::to_string(keys.size()));
      ASSERT_NE(at, nullptr);
      EXPECT_NE(at->text().find(c.shown), std::string::npos) << at->text();
    }
    if (*c.script) {
      EXPECT_NE(test::read_file("$$$.bat").find(c.script), std::string::npos);
    }
    // Whatever path a dialog took, no file with a $ in its name may remain among the copies.
    for (const auto& e : fs::directory_iterator("copies"))
      EXPECT_EQ(e.path().filename().string().find('$'), std::string::npos) << e.path();
  }
}

TEST_F(Backup, ACopyInOtherLettersRestoresOverTheTablesOnDisk) {
  // A copy made elsewhere holds the names in capitals.
  fs::create_directories("other");
  fs::copy_file("data/kart.dbf", "other/KART.DBF");
  fs::copy_file("data/kart.ntx", "other/KART.NTX");
  // Running zip from inside other stores the capitalised names with no directory part.
  ASSERT_EQ(std::system("cd other && zip -q ../copies/KOP010124.zip KART.DBF KART.NTX"), 0);
  run_all(f.rt(), {R"(DBUSEAREA(.T., , "data/kart", "KART", .F.))", "DBGOTO(1)", R"(FIELDPUT(1, "Changed"))",
                   "DBCLOSEAREA()"});
  EXPECT_EQ(copun(kArchivers[1], 2, "", paced({"Enter", "Enter"}, "capitals")), 57);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("data")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Only two lower-case files remain: the capitalised names from the copy replace the existing
  // files instead of appearing beside them.
  EXPECT_EQ(names, (std::vector<std::string>{"kart.dbf", "kart.ntx"}));
  // The restored table equals the file that went into the copy, undoing the change.
  EXPECT_EQ(test::read_file("data/kart.dbf"), test::read_file("other/KART.DBF"));
}

TEST_F(Backup, TheCopyIsNamedByTheDateSources) {
  // A one-record table holding a date and a month number of 11.
  run_all(f.rt(), {R"(DBCREATE("data/period", {{"DATA", "D", 8, 0}, {"MON", "N", 2, 0}}))",
                   R"(DBUSEAREA(.T., , "data/period", "PERIOD", .F.))", "DBAPPEND()",
                   R"(FIELDPUT(1, STOD("20240305")))", "FIELDPUT(2, 11)", "DBCLOSEAREA()"});
  struct Case {
    const char* sources;
    const char* copy;
  };
  // With only CDATEA the whole date names the copy. Adding CDATEM takes the month from MON, 11,
  // while the day and year still come from the date.
  static const Case cases[] = {
      {"CDATEA=PERIOD->DATA\r\n", "KOP050324.ZIP"},
      {"CDATEA=PERIOD->DATA\r\nCDATEM=PERIOD->MON\r\n", "KOP051124.ZIP"},
  };
  for (const Case& c : cases) {
    for (const auto& e : fs::directory_iterator("copies")) fs::remove(e.path());
    EXPECT_EQ(copun(kArchivers[1], 1, c.sources, ""), 56) << c.sources;
    EXPECT_EQ(copies(), std::vector<std::string>{c.copy}) << c.sources;
  }
}

}  // namespace
}  // namespace kvel::common
