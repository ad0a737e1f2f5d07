; The Carrowind launcher's installer for Windows: for the current user, without administrator
; rights, into %LOCALAPPDATA%\Programs\Carrowind Launcher, with a Start-menu shortcut and an entry
; in Windows' list of installed programs. Run over an installation (as the launcher's own update
; does), it asks nothing: it waits for the launcher to close, replaces its files and starts it.
; The uninstaller removes the program, its shortcut and its entry, and keeps what is the player's:
; the settings, the stored sign-in, the game and its session file, none of which lives here.
;
; Made by make-installer beside it, which writes into STAGE the File lines of the launcher's
; files (installed-files.nsh) and their list (installed-files.txt) that the next update and the
; uninstaller go by.

Unicode true
; Debian's wine64 cannot start the default 32-bit installer; Windows on x64 runs either.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define PRODUCT "Carrowind Launcher"
!define EXE "carrowind-launcher.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\CarrowindLauncher"
; How long an update waits for the launcher that started it to close: 120 tries, 250 ms apart.
!ifndef WAIT_TRIES
  !define WAIT_TRIES 120
!endif

!ifdef SIGN
  !finalize '${SIGN}'
  !uninstfinalize '${SIGN}'
!endif

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
Icon "${ICON}"
UninstallIcon "${ICON}"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION_NUMBERS}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "TextFunc.nsh"

; 1 when an installation is there already: the launcher's own update, which asks nothing.
Var Updating

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenUpdating
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenUpdating
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\${EXE}"
    StrCpy $Updating 1
    StrCpy $INSTDIR $0
  ${EndIf}
FunctionEnd

Function SkipWhenUpdating
  ${If} $Updating == 1
    Abort
  ${EndIf}
FunctionEnd

; A running program's file cannot be opened for writing: once it can, the launcher has ended.
!macro WAIT_FOR_LAUNCHER_TO_CLOSE un
Function ${un}WaitForLauncherToClose
  ${IfNot} ${FileExists} "$INSTDIR\${EXE}"
    Return
  ${EndIf}
  StrCpy $1 0
  ${Do}
    ClearErrors
    FileOpen $0 "$INSTDIR\${EXE}" a
    ${IfNot} ${Errors}
      FileClose $0
      Return
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 >= ${WAIT_TRIES}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "${PRODUCT} is still running. Close it, then choose Retry." /SD IDCANCEL IDRETRY retry_${un}
      DetailPrint "${PRODUCT} is still running; nothing was changed."
      SetErrorLevel 3
      Abort "${PRODUCT} is still running; nothing was changed."
      retry_${un}:
      StrCpy $1 0
    ${EndIf}
    Sleep 250
  ${Loop}
FunctionEnd
!macroend
!insertmacro WAIT_FOR_LAUNCHER_TO_CLOSE ""
!insertmacro WAIT_FOR_LAUNCHER_TO_CLOSE "un."

; Removes what the list of the installed version names (files, then its folders deepest first,
; those ending in "\"), so that a file an older version carried does not stay behind. A folder
; is removed only when empty: whatever else lies there stays.
!macro REMOVE_INSTALLED_FILES un
Function ${un}RemoveInstalledFiles
  ClearErrors
  FileOpen $0 "$INSTDIR\installed-files.txt" r
  ${If} ${Errors}
    Return
  ${EndIf}
  ${Do}
    ClearErrors
    FileRead $0 $1
    ${If} ${Errors}
      ${ExitDo}
    ${EndIf}
    ${${un}TrimNewLines} $1 $1
    ; Only names inside the program's folder.
    !if "${un}" == ""
      ${StrStr} $2 $1 ".."
    !else
      ${UnStrStr} $2 $1 ".."
    !endif
    ${If} $1 == ""
    ${OrIf} $2 != ""
      ${Continue}
    ${EndIf}
    StrCpy $2 $1 1 -1
    ${If} $2 == "\"
      RMDir "$INSTDIR\$1"
    ${Else}
      Delete "$INSTDIR\$1"
    ${EndIf}
  ${Loop}
  FileClose $0
  Delete "$INSTDIR\installed-files.txt"
FunctionEnd
!macroend
!include "StrFunc.nsh"
${StrStr}
${UnStrStr}
!insertmacro REMOVE_INSTALLED_FILES ""
!insertmacro REMOVE_INSTALLED_FILES "un."

Section "Install"
  SetOutPath "$INSTDIR"
  Call WaitForLauncherToClose
  Call RemoveInstalledFiles
  SetOutPath "$INSTDIR"
  !include "${STAGE}/installed-files.nsh"
  File "/oname=installed-files.txt" "${STAGE}/installed-files.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; The launcher's update: the new launcher takes the place of the one that closed.
  ${If} $Updating == 1
    Exec '"$INSTDIR\${EXE}"'
    SetAutoClose true
  ${EndIf}
SectionEnd

Section "Uninstall"
  Call un.WaitForLauncherToClose
  Call un.RemoveInstalledFiles
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
