; The Carrowind launcher's installer for Windows: for the current user, without administrator
; rights, into %LOCALAPPDATA%\Programs\Carrowind Launcher, with a Start-menu shortcut and an entry
; in Windows' list of installed programs. Run over an installation (as the launcher's own update
; does), it asks nothing: it waits for the launcher to close, installs the new version and starts
; it. The uninstaller removes the program, its shortcut and its entry, and keeps what is the
; player's: the settings, the stored sign-in, the game and its session file, none of which lives
; here.
;
; Each version lies in a folder of its own below the program's folder, named after it, with its
; uninstaller; the shortcut and the entry name the current one. An update writes the new version's
; folder whole and flushes it to the disk, switches the shortcut and the entry to it, starts it, and
; only then removes the older versions: a power cut at any moment leaves a launcher that starts,
; the old one or the new, whole. Installations of the versions before kept their files in the
; program's folder itself, listed in installed-files.txt there; an update removes those last.
;
; Made by make-installer beside it, which writes into STAGE the File lines of the launcher's
; files (installed-files.nsh) and their list (installed-files.txt), which the flush goes by and
; which marks a version's folder as the installer's own.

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
; The folder of the version installed now, when there is one, and the one this installer writes.
Var Current
Var Target

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenUpdating
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenUpdating
!define MUI_FINISHPAGE_RUN "$Target\${EXE}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "LauncherFolder"
  ${If} $0 == ""
    Return
  ${EndIf}
  ${If} $1 != ""
  ${AndIf} ${FileExists} "$1\${EXE}"
    StrCpy $Current $1
  ${ElseIf} ${FileExists} "$0\${EXE}"
    StrCpy $Current $0
  ${Else}
    Return
  ${EndIf}
  StrCpy $Updating 1
  StrCpy $INSTDIR $0
FunctionEnd

; The uninstaller lies in its version's folder, one below the program's.
Function un.onInit
  ReadRegStr $Current HKCU "${UNINSTALL_KEY}" "LauncherFolder"
  ${If} $Current == ""
    StrCpy $Current $INSTDIR
  ${EndIf}
  ${GetParent} $INSTDIR $INSTDIR
FunctionEnd

Function SkipWhenUpdating
  ${If} $Updating == 1
    Abort
  ${EndIf}
FunctionEnd

; A running program's file cannot be opened for writing: once it can, the launcher has ended.
!macro WAIT_FOR_LAUNCHER_TO_CLOSE un
Function ${un}WaitForLauncherToClose
  ${If} $Current == ""
  ${OrIfNot} ${FileExists} "$Current\${EXE}"
    Return
  ${EndIf}
  StrCpy $1 0
  ${Do}
    ClearErrors
    FileOpen $0 "$Current\${EXE}" a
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

; Removes an installation of the versions that kept their files in the program's folder itself:
; what its list names (files, then its folders deepest first, those ending in "\"). A folder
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

; Removes the folder of every version but the one in $0 (none when empty): the folders below the
; program's that hold an installed-files.txt, the mark of the installer's own.
!macro REMOVE_VERSIONS un
Function ${un}RemoveVersions
  FindFirst $1 $2 "$INSTDIR\*"
  ${DoWhile} $2 != ""
    ${If} $2 != "."
    ${AndIf} $2 != ".."
    ${AndIf} "$INSTDIR\$2" != $0
    ${AndIf} ${FileExists} "$INSTDIR\$2\installed-files.txt"
      RMDir /r "$INSTDIR\$2"
    ${EndIf}
    FindNext $1 $2
  ${Loop}
  FindClose $1
FunctionEnd
!macroend
!insertmacro REMOVE_VERSIONS ""
!insertmacro REMOVE_VERSIONS "un."

; Makes the file at $0 reach the disk, or ends the install before anything is switched to it:
; otherwise a power cut may leave its name with none of its bytes.
Function FlushFile
  System::Call 'kernel32::CreateFileW(w r0, i 0x40000000, i 7, p 0, i 3, i 0, p 0) p .r1'
  System::Call 'kernel32::FlushFileBuffers(p r1) i .r2'
  System::Call 'kernel32::CloseHandle(p r1)'
  ${If} $2 == 0
    DetailPrint "Could not write $0 to the disk; the installed version was kept."
    SetErrorLevel 4
    Abort "Could not write $0 to the disk; the installed version was kept."
  ${EndIf}
FunctionEnd

; Flushes every file the version in $Target lists, the list and its uninstaller.
Function FlushVersion
  FileOpen $3 "$Target\installed-files.txt" r
  ${Do}
    ClearErrors
    FileRead $3 $4
    ${If} ${Errors}
      ${ExitDo}
    ${EndIf}
    ${TrimNewLines} $4 $4
    StrCpy $5 $4 1 -1
    ${If} $4 != ""
    ${AndIf} $5 != "\"
      StrCpy $0 "$Target\$4"
      Call FlushFile
    ${EndIf}
  ${Loop}
  FileClose $3
  StrCpy $0 "$Target\installed-files.txt"
  Call FlushFile
  StrCpy $0 "$Target\uninstall.exe"
  Call FlushFile
FunctionEnd

Section "Install"
  Call WaitForLauncherToClose
  StrCpy $Target "$INSTDIR\${VERSION}"
  ; The same version installed again goes beside itself, not over the files of the one that runs.
  ${If} $Target == $Current
    StrCpy $Target "$INSTDIR\${VERSION}-again"
  ${EndIf}
  ; Whatever an install cut short left there is not this version whole.
  RMDir /r $Target
  SetOutPath $Target
  !include "${STAGE}/installed-files.nsh"
  File "/oname=installed-files.txt" "${STAGE}/installed-files.txt"
  WriteUninstaller "$Target\uninstall.exe"
  Call FlushVersion

  ; The switch: the shortcut replaced in one step by one written and flushed beside it, then the
  ; entry, flushed.
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk.new" "$Target\${EXE}" "" "$Target\${EXE}" 0
  StrCpy $0 "$SMPROGRAMS\${PRODUCT}.lnk.new"
  Call FlushFile
  ; MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
  System::Call 'kernel32::MoveFileExW(w "$SMPROGRAMS\${PRODUCT}.lnk.new", w "$SMPROGRAMS\${PRODUCT}.lnk", i 9) i .r0'
  ${If} $0 == 0
    Delete "$SMPROGRAMS\${PRODUCT}.lnk.new"
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$Target\${EXE}" "" "$Target\${EXE}" 0
  ${EndIf}
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$Target\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "LauncherFolder" "$Target"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$Target\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$Target\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$Target" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  ; HKEY_CURRENT_USER
  System::Call 'advapi32::RegFlushKey(p 0x80000001)'

  ; The launcher's update: the new launcher takes the place of the one that closed.
  ${If} $Updating == 1
    Exec '"$Target\${EXE}"'
    SetAutoClose true
  ${EndIf}
  StrCpy $0 $Target
  Call RemoveVersions
  ; An installation of the versions that kept their files in the program's folder itself.
  ${If} ${FileExists} "$INSTDIR\installed-files.txt"
    Call RemoveInstalledFiles
    Delete "$INSTDIR\uninstall.exe"
  ${EndIf}
SectionEnd

Section "Uninstall"
  Call un.WaitForLauncherToClose
  StrCpy $0 ""
  Call un.RemoveVersions
  ${If} ${FileExists} "$INSTDIR\installed-files.txt"
    Call un.RemoveInstalledFiles
    Delete "$INSTDIR\uninstall.exe"
  ${EndIf}
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
