// Macro modules that the office tests and benchmarks run: each reads the
// data file's lines ("name;amount") into the first sheet.
#pragma once

namespace kvel::test {

// A Basic macro of the application library that writes the data file's
// lines ("name;amount") into the first sheet and returns "" or an error.
inline constexpr const char* kBasicModule =
    "Function Main(sPath As String) As String\n"
    "  Dim oSheet As Object, f As Integer, n As Integer, sLine As String, a\n"
    "  oSheet = StarDesktop.getCurrentComponent().Sheets.getByIndex(0)\n"
    "  f = FreeFile\n"
    "  Open sPath For Input As #f\n"
    "  Do While Not EOF(f)\n"
    "    Line Input #f, sLine\n"
    "    a = Split(sLine, \";\")\n"
    "    oSheet.getCellByPosition(0, n).setString(a(0))\n"
    "    oSheet.getCellByPosition(1, n).setValue(Val(a(1)))\n"
    "    n = n + 1\n"
    "  Loop\n"
    "  Close #f\n"
    "  If n = 0 Then Main = \"12;\xCD\xE5\xF2 \xE4\xE0\xED\xED\xFB\xF5;7\" Else Main = \"\"\n"
    "End Function\n";  // "Нет данных" in the Windows Cyrillic code page

// A module exported from the spreadsheet's macro editor, in its macro
// language: the cells are written through the spreadsheet's own objects.
inline constexpr const char* kSheetModule =
    "Attribute VB_Name = \"Export\"\n"
    "Function Main(sPath As String) As String\n"
    "  Dim f As Integer, sLine As String, r As Long, parts\n"
    "  f = FreeFile\n"
    "  Open sPath For Input As #f\n"
    "  r = 1\n"
    "  Do While Not EOF(f)\n"
    "    Line Input #f, sLine\n"
    "    parts = Split(sLine, \";\")\n"
    "    If parts(0) = \"fail\" Then\n"
    "      Main = \"12;\xCD\xE5\xF2 \xE4\xE0\xED\xED\xFB\xF5;Main\"\n"
    "      Exit Function\n"
    "    End If\n"
    "    ActiveSheet.Cells(r, 1).Value = parts(0)\n"
    "    ActiveSheet.Range(\"B\" & r).Value = CDbl(parts(1))\n"
    "    r = r + 1\n"
    "  Loop\n"
    "  Close #f\n"
    "  Main = \"\"\n"
    "End Function\n";

}  // namespace kvel::test
