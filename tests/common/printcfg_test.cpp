// Printer profiles and print settings: key-value text read and written as the
// configuration files hold it, the sections and print modes of printer.cfg,
// and the start sequence of a print job.
#include <gtest/gtest.h>

#include "common/cp866_text.h"
#include "common/printcfg.h"
#include "common/publics.h"
#include "platform/eval/eval.h"
#include "runner_fixture.h"

namespace kvel::common {
namespace {

using eval::Value;

// A profile file as installations write it, with control bytes in values.
std::string profiles() {
  // Only [1] and [2] are sections: [x] has no number, and [3] has no line end after it. Section 2
  // has an empty name and a line beginning with WINDOWS. The lower-case key in section 1 checks
  // that keys match in any case.
  return ru("; профили принтеров\r\n"
            "[1]\r\n"
            "ИМЯ=Epson FX\r\n"
            "RESET=\x1b@\r\n"
            "КНИГА=\x1b" "C0\r\n"
            "АЛЬБОМ=\x1b&l1O\r\n"
            "ОТСТУП=\x1bl#CHR(48+MARGIN)#!\r\n"
            "СЖАТИЕ=1;Обычный~;\x12;80;110\r\n"
            "СЖАТИЕ=2;Узкий~;\x1bM;96;130\r\n"
            "СЖАТИЕ=3;Сжатый;\x0f;137;180\r\n"
            "выброс=\x0c\r\n"
            "[2]\r\n"
            "ИМЯ=\r\n"
            "WINDOWS-принтер\r\n"
            "[x]\r\n"
            "[3]");
}

// Keys match only at the start of a line, whatever their case, and the value runs to the line end.
// When the key has no "=", one character after it is skipped. An empty key or empty text gives "".
TEST(CfgText, FindsValues) {
  struct Case {
    const char* key;
    std::string text;
    const char* value;
  };
  const Case cases[] = {
      {"i20_Mode=", "x\r\ni20_Mode= 5\r\n", " 5"},
      // The first line of a file and LF line ends both hold parameters.
      {"i20_Mode=", "i20_Mode= 7\r\nx\r\n", " 7"},
      {"i20_Mode=", "x\ni20_Mode=12\ny\n", "12"},
      {"I20_MODE=", "x\r\ni20_mode=3", "3"},
      // Only at a line start; a key without "=" skips one separator.
      {"i20_Mode=", "xi20_Mode=1\r\n", ""},
      {"RESET", "x\r\nRESET=\x1b@\r\n", "\x1b@"},
      {"RESET", "x\r\nRESET\r\n", ""},
      {"", "x\r\nRESET=1", ""},
      {"RESET", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get_cfg_prm(c.key, c.text), c.value) << c.key << " in " << test::escaped(c.text);
  }
  EXPECT_EQ(from866(get_cfg_prm(ru("ВЫБРОС"), profiles())), "\x0c") << "Cyrillic keys in any case";
}

// Passed by reference, T loses what each call reads. The first two calls give "1" and "2". With a
// length of 2 the third gives "34", and the fourth then finds the rest, "5". A length of 0 gives
// "".
TEST(CfgText, RepeatedKeysByReferenceAndLength) {
  test::RunnerFixture f;
  eval::Memvars& mv = f.rt().memvars();
  mv.declare_public("T", Value::string("a\r\nK=1\r\nK=2\r\nK=345\r\n"));
  EXPECT_EQ(eval::evaluate(f.rt(), "GETCFGPRM('K=', @T) + GETCFGPRM('K=', @T) + "
                                   "GETCFGPRM('K=', @T, 2) + GETCFGPRM('K=', @T)")
                .as_string(),
            "1234");
  EXPECT_EQ(eval::evaluate(f.rt(), "GETCFGPRM('K=', 'a' + CHR(13) + CHR(10) + 'K=9', 0)").as_string(), "");
}

// A number is formatted through the picture, so 5 with '99' becomes " 5". A missing key is added
// as a new line ending in CRLF. A present key is replaced in place, and the text's own LF line
// ends are kept. The new text is both returned and stored back in T.
TEST(CfgText, StoresValues) {
  struct Case {
    std::string text;
    const char* expr;  // PUTCFGPRM with the text in T
    std::string result;
  };
  const Case cases[] = {
      {"1", "PUTCFGPRM('i20_Margin=', 5, '99', @T)", "1\r\ni20_Margin= 5\r\n"},
      {"", "PUTCFGPRM('i20_Margin=', 12, '99', @T)", "i20_Margin=12\r\n"},
      {"a\r\n", "PUTCFGPRM('i20_Orientation=', 1, '9', @T)", "a\r\ni20_Orientation=1\r\n"},
      {"a\r\ni20_Mode= 1\r\nb\r\n", "PUTCFGPRM('i20_Mode=', 3, '99', @T)", "a\r\ni20_Mode= 3\r\nb\r\n"},
      {"a\ni20_Mode= 1\nb\n", "PUTCFGPRM('i20_Mode=', '7', , @T)", "a\ni20_Mode=7\nb\n"},
  };
  for (const Case& c : cases) {
    test::RunnerFixture f;
    f.rt().memvars().declare_public("T", Value::string(c.text));
    EXPECT_EQ(eval::evaluate(f.rt(), c.expr).as_string(), c.result) << c.expr;
    EXPECT_EQ(f.rt().memvars().get("T").as_string(), c.result) << "by reference: " << c.expr;
  }
}

TEST(Profiles, SectionsAndList) {
  std::string p = profiles();
  EXPECT_EQ(printer_section(2, p), ru("[2]\r\nИМЯ=\r\nWINDOWS-принтер\r\n"));
  EXPECT_TRUE(printer_section(1, p).starts_with("[1]\r\n"));
  // The section runs from a header preceded and followed by a line end up to the next header.
  EXPECT_EQ(printer_section(3, p), "") << "a header needs a line end after it";
  EXPECT_EQ(printer_section(1, "[1]\r\nИМЯ=A\r\n"), "") << "the first line is no header";
  EXPECT_EQ(printer_section(1, "x\n[1]\nИМЯ=A\n"), "[1]\nИМЯ=A\n");
  EXPECT_TRUE(is_windows_profile(printer_section(2, p)));
  EXPECT_FALSE(is_windows_profile(printer_section(1, p)));

  // Only numbered sections are listed, and an empty ИМЯ is shown as the section's number.
  std::vector<PrinterEntry> list = list_printers(p);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].number, 1);
  EXPECT_EQ(list[0].name, "Epson FX");
  EXPECT_EQ(list[1].number, 2);
  EXPECT_EQ(list[1].name, "2") << "an empty name shows the number";
}

// The chosen mode is the first whose width for the orientation holds t + margin. For example, 90 +
// 5 = 95 does not fit 80 but fits 96, giving mode 1, while 75 + 5 = 80 fits mode 0. When nothing
// fits, as with 200 in landscape, the last mode is taken. An empty list gives -1.
TEST(Profiles, PrintModesAndAutomaticChoice) {
  std::vector<PrintMode> m = print_modes(printer_section(1, profiles()));
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[1].sequence, "\x1bM");
  EXPECT_EQ(from866(mode_label(m[0], false)), "Обычный (до 80 символов)");
  EXPECT_EQ(from866(mode_label(m[2], true)), "Сжатый");
  struct Case {
    long t, margin;
    bool landscape;
    int mode;
  };
  const Case cases[] = {
      {90, 5, false, 1}, {140, 0, false, 2}, {75, 5, false, 0},
      {76, 5, false, 1}, {100, 10, true, 0}, {200, 0, true, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(auto_mode(m, c.landscape, c.t, c.margin), c.mode) << c.t << "+" << c.margin;
  }
  EXPECT_EQ(auto_mode({}, false, 10, 0), -1);
}

TEST(Profiles, StartSequences) {
  test::RunnerFixture f;
  std::string p1 = printer_section(1, profiles());
  struct Case {
    const char* section_text;  // "" takes printer 1
    bool windows;
    StartSettings s;
    std::string result;
  };
  // Text between "#" marks is evaluated with MARGIN set, so CHR(48+MARGIN) with a margin of 5
  // gives "5". An expression with no closing "#" runs to the end, as "<#STR(MARGIN,2)" giving "<
  // 7" shows. A value without "#" is copied as it stands.
  const Case cases[] = {
      {"", false, {0, 2, 5, 0, false}, "\x1b@\x1b" "C0\x1bl5!\x1bM"},
      {"", false, {1, 9, 0, 0, false}, "\x1b@\x1b&l1O\x1bl0!"},
      {"", true, {1, 2, 0, 132, true}, "\x1b@\x1b&l1O\x1bl0!\x1b(s132H\x1b&c1P"},
      {"x\r\nRESET=R\r\nОТСТУП=<#STR(MARGIN,2)\r\n", false, {0, 0, 7, 0, false}, "R< 7"},
      {"x\r\nОТСТУП=plain\r\n", false, {0, 0, 7, 0, false}, "plain"},
  };
  for (const Case& c : cases) {
    std::string section = *c.section_text ? ru(c.section_text) : p1;
    EXPECT_EQ(test::escaped(start_param(f.rt(), section, c.windows, c.s)), test::escaped(c.result))
        << c.section_text;
  }
  EXPECT_EQ(start_param(f.rt(), "", false, {}), "");
  EXPECT_FALSE(f.rt().memvars().exists("MARGIN")) << "the margin variable is not left behind";
}

TEST(Profiles, StartParamReadsTheViewerSettings) {
  test::RunnerFixture f;
  eval::Memvars& mv = f.rt().memvars();
  mv.declare_public("P", Value::string(printer_section(1, profiles())));
  mv.declare_public("ORNT", Value::integer(0));
  mv.declare_public("NREG", Value::integer(3));
  mv.declare_public("MARGIN", Value::integer(2));
  mv.declare_public("FUPR", Value::integer(0));
  // STARTPARAM takes its settings from ORNT, NREG, MARGIN and FUPR. NREG 3 selects the third
  // mode's sequence. Afterwards FUPR is 1 while MARGIN keeps 2.
  EXPECT_EQ(eval::evaluate(f.rt(), "STARTPARAM(P, .F.)").as_string(), "\x1b@\x1b" "C0\x1bl2!\x0f");
  EXPECT_EQ(mv.get("FUPR").as_int(), 1);
  EXPECT_EQ(mv.get("MARGIN").as_int(), 2);
}

// PRINTERCFG finds i20_Printer in the file named by CFGFILE and reads that section of printer.cfg.
// Key WINDOWS has no "=", so one separator is skipped and "WINDOWS-принтер" yields "принтер".
TEST(Profiles, PrinterCfgReadsBothFiles) {
  test::RunnerFixture f;
  test::write_file(f.dir() / "printer.cfg", profiles());
  test::write_file(f.dir() / "user.cfg", "x\r\ni20_Printer= 2\r\n");
  make_public(f.rt(), pub::CFGFILE, Value::string("user.cfg"));
  EXPECT_EQ(from866(eval::evaluate(f.rt(), "PRINTERCFG('WINDOWS')").as_string()), "принтер");
  test::write_file(f.dir() / "user.cfg", "i20_Printer= 1\r\n");
  EXPECT_EQ(eval::evaluate(f.rt(), "PRINTERCFG('RESET')").as_string(), "\x1b@");
  test::write_file(f.dir() / "user.cfg", "");
  EXPECT_EQ(from866(eval::evaluate(f.rt(), "PRINTERCFG('WINDOWS')").as_string()), "принтер")
      << "no printer configured means the last one, as in the viewer";
  f.rt().memvars().declare_public("N", Value());
  f.rt().memvars().declare_public("M", Value());
  // GETLISTPRINTERS fills N and M by reference, and the second name is its number "2". A section
  // that does not exist, such as 7, gives an empty string.
  EXPECT_EQ(eval::evaluate(f.rt(), "LEN(GETLISTPRINTERS(@N, @M))").as_int(), 2);
  EXPECT_EQ(eval::evaluate(f.rt(), "M[1] + M[2]").as_string(), "Epson FX2");
  EXPECT_EQ(eval::evaluate(f.rt(), "LEN(GETPRINTERCFG(7))").as_int(), 0);
}

}  // namespace
}  // namespace kvel::common
