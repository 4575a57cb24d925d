// Operator login against the users table with the kvel executable: right and
// wrong passwords, unknown and blank codes, free mode, the pause screen and
// the password change, the hardened mode with its hashes beside the table and
// the master secret, and one executor code refused on a second runner process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/passwords.h"
#include "common/procz07.h"
#include "scenarios/runner_dir.h"
#include "support/test_support.h"

namespace kvel::scenario {
namespace {

namespace fs = std::filesystem;

// Entry 2 makes the users table when it is missing: 1 Иванов with the
// password "abc", 2 Петров without one, 3 Сидоров inactive (all three only
// with `active`). Entry 3 is the login, entry 4 shows who came in and runs
// the statements given.
std::string description(bool active, const std::string& after) {
  std::string row =
      "  IF(mk, (DBAPPEND(), FIELDPUT(1, %c), FIELDPUT(2, %c), FIELDPUT(3, '%s'), "
      "FIELDPUT(4, 5), FIELDPUT(5, 7), FIELDPUT(6, %s)), NIL)\n";
  auto user = [&](char code, char pu, const char* name, const char* pass) {
    char buf[512];
    std::snprintf(buf, sizeof buf, row.c_str(), code, pu, name, pass);
    return std::string(buf);
  };
  std::string d =
      "1\n  N10002\n2\n  1Z07003\n"
      "  mk := !FILE('sly.dbf')\n"
      "  IF(mk, DBCREATE('sly', {{'KOD_POLZ', 'N', 3, 0}, {'P_U', 'N', 1, 0}, {'NAME_POLZ', 'C', "
      "20, 0}, "
      "{'KOD_DOST', 'N', 2, 0}, {'PR_DOL', 'N', 2, 0}, {'PAROLE', 'C', 10, 0}}), NIL)\n"
      "  IF(mk, DBUSEAREA(.T., NIL, 'sly', 'SLY', .F.), NIL)\n";
  if (active)
    d += user('1', '0', "Иванов", "SECRET('abc       ')") + user('2', '0', "Петров", "SPACE(10)");
  d += user('3', '1', "Сидоров", "SPACE(10)") +
       "  IF(mk, DBCLOSEAREA(), NIL)\n"
       "3\n  1N10004\n  00sly\n\\\n"
       "4\n  0N10000\n" +
       after +
       "  EVAL(BOUT, 0, 0, 'isp' + STR(KOD_ISP, 3) + ' ' + NAME_ISP + ' koder' + STR(KODER, 3) + "
       "' dost' + STR(KOD_DOSTUP, 2) + ' job' + STR(KOD_JOB, 2), 1)\n"
       "  INKEY(0)\n";
  return d;
}

class Login : public RunnerDir {
 protected:
  void describe(bool active = true, const std::string& after = "") {
    RunnerDir::describe(description(active, after));
  }
  std::string sly() { return test::read_file(dir / "sly.dbf"); }
};

struct Case {
  const char* name;
  bool active;
  const char* keys;
  const char* at;  // the checkpoint
  const char* shown;
};

TEST_F(Login, CodesAndPasswords) {
  const Case cases[] = {
      {"right password", true,
       "text 1\nkey Enter\ncheckpoint p\ntext abc\nkey Enter\ncheckpoint in\nkey Enter\n", "in",
       "isp  1 Иванов koder  0 dost 5 job 7"},
      {"wrong password", true,
       "text 1\nkey Enter\ncheckpoint p\ntext abd\nkey Enter\ncheckpoint out\nkey Enter\n", "out",
       "ПОПЫТКА НЕСАНКЦИОНИРОВАННОГО ДОСТУПА"},
      {"no password asked of a user without one", true,
       "text 2\nkey Enter\ncheckpoint in\nkey Enter\n", "in", "isp  2 Петров koder  0"},
      {"an inactive user is not found", true, "text 3\nkey Enter\ncheckpoint out\nkey Enter\n",
       "out", "Введен неверный код исполнителя:         3"},
      {"no built-in master code", true, "text 99\nkey Enter\ncheckpoint out\nkey Enter\n", "out",
       "Введен неверный код исполнителя:        99"},
      {"code 0 is asked again", true, "text 0\nkey Enter\ncheckpoint again\nkey Esc\n", "again",
       "Введите код исполнителя: 0"},
      {"free mode lets anyone in and says so", false,
       "checkpoint code\nkey Enter\ncheckpoint in\nkey Enter\n", "in", "isp  0  koder 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "sly.dbf");
    describe(c.active);
    auto shots = run(c.keys);
    shows(shots[c.at], c.shown);
    if (!c.active) shows(shots["code"], "Свободный вход: пользователей нет");
  }
}

TEST_F(Login, PauseAndPasswordChange) {
  // CLOSEALL attaches the operator again, so the change finds the table open.
  describe(true, "  PAUSE()\n  CLOSEALL()\n  PROCZ08()\n");
  auto shots = run(
      "text 1\nkey Enter\ncheckpoint p\ntext abc\nkey Enter\n"
      "checkpoint pause\nkey Enter\ncheckpoint p\ntext abx\nkey Enter\n"  // a wrong password shows
                                                                          // the pause again
      "checkpoint again\nkey Enter\ncheckpoint p\ntext abc\nkey Enter\n"
      "checkpoint current\ntext abc\nkey Enter\ncheckpoint p\ntext new\nkey Enter\n"
      "checkpoint confirm\nkey Left Enter\ncheckpoint in\nkey Enter\n");
  shows(shots["pause"], "Пауза в работе");
  shows(shots["pause"], "Иванов");
  shows(shots["again"], "Пауза в работе");
  shows(shots["current"], "Введите текущий пароль");
  shows(shots["confirm"], "Заменить пароль ?");
  shows(shots["in"], "isp  1 Иванов");
  EXPECT_NE(sly().find(common::secret("new       ")), std::string::npos);
  // The new password is the one that lets in now.
  shots = run("text 1\nkey Enter\ncheckpoint p\ntext abc\nkey Enter\ncheckpoint out\nkey Enter\n");
  shows(shots["out"], "ПОПЫТКА НЕСАНКЦИОНИРОВАННОГО ДОСТУПА");

  // A blank new password removes it: no password is asked any more, and the
  // pause lets the operator go on without one.
  describe(true, "  PROCZ08()\n");
  run("text 1\nkey Enter\ncheckpoint p\ntext new\nkey Enter\ncheckpoint p\ntext new\nkey Enter\n"
      "checkpoint p\nkey Enter\nkey Left Enter\nkey Enter\n");
  describe(true, "  PAUSE()\n");
  shots = run("text 1\nkey Enter\ncheckpoint pause\nkey Enter\ncheckpoint in\nkey Enter\n");
  shows(shots["pause"], "Пауза в работе");
  shows(shots["in"], "isp  1 Иванов");

  // A pause called while one is shown (its hot key again) does nothing.
  describe(true, "  PUBLIC FLAG_FUNC\n  FLAG_FUNC := 1\n  PAUSE()\n");
  shots = run("text 1\nkey Enter\ncheckpoint in\nkey Enter\n");
  shows(shots["in"], "isp  1 Иванов");
}

TEST_F(Login, HardenedModeKeepsOnlyHashes) {
  describe();
  run("key Esc\n");  // makes the table
  ASSERT_NE(sly().find(common::secret("abc       ")), std::string::npos);
  test::write_file(dir / "sly.pwh", "# kvel access\nmode hardened\n");
  // The first login checks the old field once and moves it to a hash.
  auto shots =
      run("text 1\nkey Enter\ncheckpoint p\ntext abc\nkey Enter\ncheckpoint in\nkey Enter\n");
  shows(shots["in"], "isp  1 Иванов");
  common::AccessFile a = common::read_access((dir / "sly.pwh").string());
  EXPECT_TRUE(a.hardened);
  ASSERT_EQ(a.hashes.count(1), 1u);
  EXPECT_EQ(a.hashes[1].rfind("$argon2id$", 0), 0u);
  EXPECT_EQ(sly().find(common::secret("abc       ")), std::string::npos);

  const Case cases[] = {
      {"the hash lets in", true,
       "text 1\nkey Enter\ncheckpoint p\ntext abc\nkey Enter\ncheckpoint in\nkey Enter\n", "in",
       "isp  1 Иванов"},
      {"a wrong password is refused", true,
       "text 1\nkey Enter\ncheckpoint p\ntext abd\nkey Enter\ncheckpoint out\nkey Enter\n", "out",
       "ПОПЫТКА НЕСАНКЦИОНИРОВАННОГО ДОСТУПА"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shows(run(c.keys)[c.at], c.shown);
  }

  // A password change writes a new hash and leaves the field blank.
  describe(true, "  PROCZ08()\n");
  run("text 1\nkey Enter\ncheckpoint p\ntext abc\nkey Enter\ncheckpoint p\ntext abc\nkey Enter\n"
      "checkpoint p\ntext zz9\nkey Enter\nkey Left Enter\nkey Enter\n");
  EXPECT_EQ(sly().find(common::secret("zz9       ")), std::string::npos);
  describe();
  shows(
      run("text 1\nkey Enter\ncheckpoint p\ntext zz9\nkey Enter\ncheckpoint in\nkey Enter\n")["in"],
      "isp  1 Иванов");
}

TEST_F(Login, WhatTheInstallationConfigures) {
  describe();
  run("key Esc\n");
  // The master code exists only with the installation's secret.
  ASSERT_TRUE(
      common::store_hash((dir / "sly.pwh").string(), 0, common::hash_password("m4st"), nullptr));
  struct Setup {
    const char* name;
    const char* env;
    const char* keys;
    const char* at;
    const char* shown;
  };
  const Setup cases[] = {
      {"master secret", "",
       "text 99\nkey Enter\ncheckpoint p\ntext m4st\nkey Enter\ncheckpoint in\nkey Enter\n", "in",
       "isp 99  koder  0"},
      {"master with a wrong secret", "",
       "text 99\nkey Enter\ncheckpoint p\ntext 8479\nkey Enter\ncheckpoint out\nkey Enter\n", "out",
       "ПОПЫТКА НЕСАНКЦИОНИРОВАННОГО ДОСТУПА"},
      {"a workstation insisting on hashes refuses a compatible table", "KVEL_ACCESS=hardened",
       "checkpoint out\nkey Enter\n", "out", "Не включен защищенный режим паролей"},
  };
  for (const Setup& c : cases) {
    SCOPED_TRACE(c.name);
    shows(run(c.keys, 0, c.env)[c.at], c.shown);
  }
  // The hardened mode admits nobody to a table without active users.
  fs::remove(dir / "sly.dbf");
  describe(false);
  test::write_file(dir / "sly.pwh", "mode hardened\n");
  auto shots = run("checkpoint code\ntext 5\nkey Enter\ncheckpoint out\nkey Enter\n");
  EXPECT_EQ(shots["code"].find("Свободный вход"), std::string::npos);
  shows(shots["out"], "В списке пользователей никого нет");
}

TEST_F(Login, TheInstallationsToolSetsTheHardenedMode) {
  describe();
  run("key Esc\n");
  auto tool = [&](const std::string& input, const std::string& args) {
    std::string cmd = "cd '" + dir.path().string() + "' && printf '" + input + "' | '" +
                      (test::binary_dir() / "tools" / "kvel-access").string() + "' " + args +
                      " 2>/dev/null";
    return std::system(cmd.c_str());
  };
  ASSERT_EQ(tool("", "hardened sly.dbf"), 0);
  ASSERT_EQ(tool("пароль\\n", "password sly.dbf 002"), 0);
  EXPECT_NE(tool("12345678901\\n", "password sly.dbf 2"), 0);
  // Петров, who had no password, needs the one the installation set.
  shows(run("text 2\nkey Enter\ncheckpoint p\ntext пароль\nkey Enter\ncheckpoint in\nkey Enter\n")
            ["in"],
        "isp  2 Петров");
  shows(run("text 2\nkey Enter\ncheckpoint p\nkey Enter\ncheckpoint out\nkey Enter\n")["out"],
        "ПОПЫТКА НЕСАНКЦИОНИРОВАННОГО ДОСТУПА");
}

TEST_F(Login, OneCodeOnOneWorkstation) {
  // The first runner logs in and holds its row until the test lets it go.
  describe(true,
           "  IF(KOD_ISP == 2, MEMOWRIT('held.txt', 'x'), NIL)\n"
           "  IF(KOD_ISP == 2, EXECUTE('while [ ! -e go.txt ]; do sleep 0.05; done'), NIL)\n");
  run("key Esc\n");
  test::write_file(dir / "keys1.txt", "text 2\nkey Enter\nkey Enter\n");
  std::string first =
      "cd '" + dir.path().string() + "' && '" + (test::binary_dir() / "app" / "kvel").string() +
      "' //headless //keys=keys1.txt //dump=dump1.txt ext=0 >out1.txt 2>&1 </dev/null";
  FILE* holder = ::popen(first.c_str(), "r");
  ASSERT_NE(holder, nullptr);
  for (int i = 0; i < 3000 && !fs::exists(dir / "held.txt"); ++i) ::usleep(10000);
  ASSERT_TRUE(fs::exists(dir / "held.txt"));
  // The second is refused, the description starts again at the login, and
  // another code gets in there.
  auto shots =
      run("text 2\nkey Enter\ncheckpoint busy\nkey Enter\ncheckpoint again\ntext 1\nkey "
          "Enter\ncheckpoint p\ntext abc\n"
          "key Enter\ncheckpoint in\nkey Enter\n");
  test::write_file(dir / "go.txt", "x");
  EXPECT_EQ(::pclose(holder), 0) << test::read_file(dir / "out1.txt");
  shows(shots["busy"], "Пользователь с кодом          2");
  shows(shots["busy"], "уже работает в сети");
  shows(shots["again"], "Введите код исполнителя:");
  shows(shots["in"], "isp  1 Иванов");
}

TEST(Fullpth, RelativeToTheCurrentDirectory) {
  struct Path {
    const char* path;
    const char* current;
    bool sep;
    const char* want;
  };
  const Path cases[] = {
      {"..", "C:\\A\\B", true, "C:\\A\\"},    {"..", "C:\\A", true, "C:\\"},
      {"", "C:\\A", false, "C:\\A"},          {" \\X ", "C:\\A", false, "\\X"},
      {"D:\\Y", "C:\\A", true, "D:\\Y\\"},    {"sub\\\\t", "C:\\A", false, "C:\\A\\sub\\t"},
      {".\\s", "C:\\A\\", false, "C:\\A\\s"},
  };
  for (const Path& c : cases)
    EXPECT_EQ(common::fullpth(c.path, c.current, c.sep), c.want) << c.path;
}

}  // namespace
}  // namespace kvel::scenario
