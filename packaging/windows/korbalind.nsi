; The Windows installer: Korbalind.exe and korbalind-cli.exe in Program Files, a Start-menu
; entry, the .dld file type, an uninstaller listed in Add/Remove Programs, and on request
; the program's folder on the system's PATH (a component; /S installs take it with /PATH).
;   makensis -DVERSION=4.2.18 -DBINDIR=$PWD/build-windows -DOUTFILE=$PWD/setup.exe korbalind.nsi
; BINDIR holds app/Korbalind.exe and cli/korbalind-cli.exe. makensis works in this file's
; folder, so relative paths start here. /S installs (and uninstalls) without a window.

!ifndef VERSION
  !error "makensis -DVERSION=<the project's version> is required"
!endif
!ifndef BINDIR
  !error "makensis -DBINDIR=<the Windows build folder> is required"
!endif
!ifndef OUTFILE
  !define OUTFILE "korbalind-${VERSION}-setup.exe"
!endif
!ifndef PUBLISHER
  !define PUBLISHER "Korbalind maintainers"
!endif

!define PRODUCT "Korbalind"
!define WINDOW_EXE "Korbalind.exe"
!define CLI_EXE "korbalind-cli.exe"
!define SECOND_NAME_EXE "MIRVANE_STi710X.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define FILE_TYPE "Korbalind.dld"
!define FILE_TYPE_TEXT "Korbalind download file"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; Exit codes besides NSIS's own: a program still runs from the folder (with /S, or the user
; cancelled instead of closing it); a file could not be written or removed.
!define EXIT_IN_USE 3
!define EXIT_FILE_FAILED 4
; Tells Explorer that file associations changed, so .dld files show the new icon at once.
!define SHCNE_ASSOCCHANGED 0x08000000
; The system's PATH, and the value that says this install added its folder to it.
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define ADDED_TO_PATH "AddedToPath"

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; A new version goes where the last one is, unless the user picks another folder.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
BrandingText "${PRODUCT} ${VERSION}"
; A file that cannot be written fails the install; it is never skipped.
AllowSkipFiles off

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "WordFunc.nsh"

!define MUI_ABORTWARNING
!define MUI_ICON "../../app/korbalind.ico"
!define MUI_UNICON "../../app/korbalind.ico"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A running program's image cannot be opened for writing, while it can still be renamed:
; so each program is opened for appending (which changes nothing) to learn whether it
; runs. Before anything is changed, the user is asked to close it; /S ends with
; EXIT_IN_USE instead.
!macro DEFINE_ENSURE_CLOSED PREFIX
Function ${PREFIX}EnsureProgramsClosed
  Push $0
  Push $1
  check:
  StrCpy $1 ""
  !insertmacro FIND_IN_USE "${WINDOW_EXE}"
  !insertmacro FIND_IN_USE "${CLI_EXE}"
  !insertmacro FIND_IN_USE "${SECOND_NAME_EXE}"
  ${If} $1 != ""
    ${If} ${Silent}
      DetailPrint "$1 is running in $INSTDIR; nothing was changed"
      SetErrorLevel ${EXIT_IN_USE}
      Quit
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "$1 is running from $INSTDIR.$\r$\nClose it, then press Retry." IDRETRY check
    SetErrorLevel ${EXIT_IN_USE}
    Quit
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd
!macroend

!macro FIND_IN_USE NAME
  ${If} ${FileExists} "$INSTDIR\${NAME}"
    ClearErrors
    FileOpen $0 "$INSTDIR\${NAME}" a
    ${If} ${Errors}
      StrCpy $1 "${NAME}"
    ${Else}
      FileClose $0
    ${EndIf}
  ${EndIf}
!macroend

!insertmacro DEFINE_ENSURE_CLOSED ""
!insertmacro DEFINE_ENSURE_CLOSED "un."

; Stops the install or uninstall at the first file that could not be written or removed.
!macro FAIL_ON_ERRORS WHAT
  ${If} ${Errors}
    SetErrorLevel ${EXIT_FILE_FAILED}
    Abort "${WHAT}"
  ${EndIf}
!macroend

Function .onInit
  SetRegView 64
  SetShellVarContext all
  Call SelectPathOnRequest
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; An install in another folder than the registered one would leave two copies and one
; registration: the other folder's own uninstaller removes that install first (silently,
; in place so that its exit code is its own), and its failure stops this install.
Function RemoveInstallElsewhere
  Push $0
  Push $1
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} $0 != $INSTDIR
  ${AndIf} ${FileExists} "$0\${UNINSTALLER}"
    DetailPrint "Removing the install in $0"
    ClearErrors
    ExecWait '"$0\${UNINSTALLER}" /S _?=$0' $1
    ${If} ${Errors}
    ${OrIf} $1 != 0
      ${If} $1 == ${EXIT_IN_USE}
        SetErrorLevel ${EXIT_IN_USE}
      ${Else}
        SetErrorLevel ${EXIT_FILE_FAILED}
      ${EndIf}
      Abort "The install in $0 could not be removed (exit $1); nothing was installed in $INSTDIR"
    ${EndIf}
    ClearErrors
    Delete "$0\${UNINSTALLER}"
    !insertmacro FAIL_ON_ERRORS "cannot remove $0\${UNINSTALLER}"
    RMDir "$0"
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

Section "Korbalind" SecMain
  SectionIn RO
  Call EnsureProgramsClosed
  Call RemoveInstallElsewhere
  ClearErrors
  SetOutPath "$INSTDIR"
  !insertmacro FAIL_ON_ERRORS "cannot make $INSTDIR"
  File "/oname=${WINDOW_EXE}" "${BINDIR}\app\${WINDOW_EXE}"
  !insertmacro FAIL_ON_ERRORS "cannot write $INSTDIR\${WINDOW_EXE}"
  File "/oname=${CLI_EXE}" "${BINDIR}\cli\${CLI_EXE}"
  !insertmacro FAIL_ON_ERRORS "cannot write $INSTDIR\${CLI_EXE}"
  ; The programs' licence and the notices of the libraries linked into them (Qt's LGPL).
  File "/oname=LICENSE.txt" "../../LICENSE"
  !insertmacro FAIL_ON_ERRORS "cannot write $INSTDIR\LICENSE.txt"
  File "/oname=COPYING.LESSER.txt" "../COPYING.LESSER"
  !insertmacro FAIL_ON_ERRORS "cannot write $INSTDIR\COPYING.LESSER.txt"
  File "/oname=NOTICES.txt" "../NOTICES.txt"
  !insertmacro FAIL_ON_ERRORS "cannot write $INSTDIR\NOTICES.txt"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  !insertmacro FAIL_ON_ERRORS "cannot write $INSTDIR\${UNINSTALLER}"

  CreateShortCut "${SHORTCUT}" "$INSTDIR\${WINDOW_EXE}" "" "$INSTDIR\${WINDOW_EXE}" 0 \
      SW_SHOWNORMAL "" "Write firmware images into satellite receivers and read them back"

  ; .dld files open in the window; a type another program set as the default stays its
  ; default, and ours is offered under Open with.
  WriteRegStr HKLM "Software\Classes\${FILE_TYPE}" "" "${FILE_TYPE_TEXT}"
  WriteRegStr HKLM "Software\Classes\${FILE_TYPE}\DefaultIcon" "" "$INSTDIR\${WINDOW_EXE},0"
  WriteRegStr HKLM "Software\Classes\${FILE_TYPE}\shell\open\command" "" \
      '"$INSTDIR\${WINDOW_EXE}" "%1"'
  WriteRegStr HKLM "Software\Classes\.dld\OpenWithProgids" "${FILE_TYPE}" ""
  ReadRegStr $0 HKLM "Software\Classes\.dld" ""
  ${If} $0 == ""
    WriteRegStr HKLM "Software\Classes\.dld" "" "${FILE_TYPE}"
  ${EndIf}
  System::Call 'shell32::SHChangeNotify(i ${SHCNE_ASSOCCHANGED}, i 0, p 0, p 0)'

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${WINDOW_EXE},0"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Off unless chosen: the system's PATH is every program's. The folder is appended once;
; a PATH too long for the installer's strings is left as it is rather than cut. ReadRegStr
; gives an empty string for a value longer than those strings, so a PATH it cannot read is
; never written: writing the folder alone would wipe every other entry.
Section /o "korbalind-cli on PATH (for every user)" SecPath
  ClearErrors
  ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
  ${If} ${Errors}
    DetailPrint "PATH is too long to be changed safely; korbalind-cli was not put on it"
  ${Else}
    ${WordFind} "$0;" "$INSTDIR;" "E#" $1
    ${If} ${Errors}
      StrLen $1 "$0;$INSTDIR"
      IntOp $2 ${NSIS_MAX_STRLEN} - 1
      ${If} $1 >= $2
        DetailPrint "PATH is too long to be changed safely; korbalind-cli was not put on it"
      ${Else}
        ${If} $0 == ""
          WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$INSTDIR"
        ${Else}
          WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$0;$INSTDIR"
        ${EndIf}
        WriteRegDWORD HKLM "${UNINSTALL_KEY}" "${ADDED_TO_PATH}" 1
        ; New consoles see it; one open already keeps the PATH it started with.
        SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
      ${EndIf}
    ${EndIf}
  ${EndIf}
SectionEnd

; /PATH: a silent install puts the command line on PATH too.
Function SelectPathOnRequest
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PATH" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecPath}
  ${EndIf}
FunctionEnd

LangString DESC_SecMain ${LANG_ENGLISH} "The window, the command line and the .dld file type."
LangString DESC_SecPath ${LANG_ENGLISH} \
    "Adds the program's folder to the system's PATH, so that korbalind-cli runs from any \
    console opened afterwards."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecMain} $(DESC_SecMain)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPath} $(DESC_SecPath)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
  Call un.EnsureProgramsClosed
  ; The files first: if one stays, the registration stays with it, so the uninstaller can
  ; be run again.
  ; Only what the installer put there: a folder the user filled is left with its files.
  ClearErrors
  Delete "$INSTDIR\${WINDOW_EXE}"
  !insertmacro FAIL_ON_ERRORS "cannot remove $INSTDIR\${WINDOW_EXE}"
  Delete "$INSTDIR\${CLI_EXE}"
  !insertmacro FAIL_ON_ERRORS "cannot remove $INSTDIR\${CLI_EXE}"
  Delete "$INSTDIR\LICENSE.txt"
  !insertmacro FAIL_ON_ERRORS "cannot remove $INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\COPYING.LESSER.txt"
  !insertmacro FAIL_ON_ERRORS "cannot remove $INSTDIR\COPYING.LESSER.txt"
  Delete "$INSTDIR\NOTICES.txt"
  !insertmacro FAIL_ON_ERRORS "cannot remove $INSTDIR\NOTICES.txt"
  ; The window copies itself under this name beside itself in a folder the user may write
  ; (one chosen instead of Program Files).
  Delete "$INSTDIR\${SECOND_NAME_EXE}"
  !insertmacro FAIL_ON_ERRORS "cannot remove $INSTDIR\${SECOND_NAME_EXE}"
  ; Run in place (_?=, as an upgrade into another folder does) the uninstaller cannot
  ; remove itself; its caller does.
  ${If} "$EXEDIR" != "$INSTDIR"
    Delete "$INSTDIR\${UNINSTALLER}"
    !insertmacro FAIL_ON_ERRORS "cannot remove $INSTDIR\${UNINSTALLER}"
  ${EndIf}
  RMDir "$INSTDIR"
  ClearErrors

  Delete "${SHORTCUT}"

  DeleteRegValue HKLM "Software\Classes\.dld\OpenWithProgids" "${FILE_TYPE}"
  DeleteRegKey /ifempty HKLM "Software\Classes\.dld\OpenWithProgids"
  ReadRegStr $0 HKLM "Software\Classes\.dld" ""
  ${If} $0 == "${FILE_TYPE}"
    DeleteRegValue HKLM "Software\Classes\.dld" ""
  ${EndIf}
  DeleteRegKey /ifempty HKLM "Software\Classes\.dld"
  DeleteRegKey HKLM "Software\Classes\${FILE_TYPE}"
  System::Call 'shell32::SHChangeNotify(i ${SHCNE_ASSOCCHANGED}, i 0, p 0, p 0)'

  ; Only the entry this install appended, and only if it added one.
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "${ADDED_TO_PATH}"
  ${If} $0 == 1
    ; The entry as a whole, between separators: C:\Korbalind2 is not the start of
    ; C:\Korbalind2\tools. A PATH too long to read is left alone.
    ClearErrors
    ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
    ${If} ${Errors}
      StrCpy $1 $0
    ${Else}
      ${un.WordReplace} ";$0;" ";$INSTDIR;" ";" "+" $1
      StrCpy $1 $1 -1 1
    ${EndIf}
    ${If} $1 != $0
      WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$1"
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${EndIf}
  ${EndIf}

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
