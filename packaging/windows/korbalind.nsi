; The Windows installer: Korbalind.exe and korbalind-cli.exe in Program Files, a Start-menu
; entry, the .dld file type, and an uninstaller listed in Add/Remove Programs.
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
; Tells Explorer that file associations changed, so .dld files show the new icon at once.
!define SHCNE_ASSOCCHANGED 0x08000000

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

!define MUI_ABORTWARNING
!define MUI_ICON "../../app/korbalind.ico"
!define MUI_UNICON "../../app/korbalind.ico"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Korbalind" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=${WINDOW_EXE}" "${BINDIR}\app\${WINDOW_EXE}"
  File "/oname=${CLI_EXE}" "${BINDIR}\cli\${CLI_EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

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

Section "Uninstall"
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

  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ; Only what the installer put there: a folder the user filled is left with its files.
  Delete "$INSTDIR\${WINDOW_EXE}"
  Delete "$INSTDIR\${CLI_EXE}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; The window copies itself under this name beside itself in a folder the user may write
  ; (one chosen instead of Program Files).
  Delete "$INSTDIR\${SECOND_NAME_EXE}"
  RMDir "$INSTDIR"
SectionEnd
