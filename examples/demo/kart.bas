' The demo's export of asset cards: the runner writes one line per card,
' "inventory number;name;cost" in the DOS code page, and this macro puts them
' under the template's header row. It returns "" when done, or
' "code;description;line" when the data cannot be read.
' The data file is removed once its cards are in the sheet.
Function Main(sPath As String) As String
  Dim oSheet As Object, oIn As Object, oText As Object, a, r As Long
  oSheet = StarDesktop.getCurrentComponent().Sheets.getByIndex(0)
  oIn = CreateUnoService("com.sun.star.ucb.SimpleFileAccess").openFileRead(ConvertToURL(sPath))
  oText = CreateUnoService("com.sun.star.io.TextInputStream")
  oText.setInputStream(oIn)
  oText.setEncoding("IBM866")
  r = 1
  Do While Not oText.isEOF()
    a = Split(oText.readLine(), ";")
    If UBound(a) = 2 Then
      oSheet.getCellByPosition(0, r).setValue(Val(a(0)))
      oSheet.getCellByPosition(1, r).setString(a(1))
      oSheet.getCellByPosition(2, r).setValue(Val(a(2)))
      r = r + 1
    End If
  Loop
  oText.closeInput()
  If r = 1 Then
    Main = "12;Нет карточек в файле данных;24"
  Else
    Kill sPath
    Main = ""
  End If
End Function
