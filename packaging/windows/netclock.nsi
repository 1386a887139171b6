; The Windows installer of netclock.exe and netclock-sync.exe, built on
; Linux with makensis (packaging/windows/CMakeLists.txt gives the defines):
;   VERSION, BIN_DIR (the two programs), SETTINGS (netclock.conf), OUTFILE.
; It installs both programs under Program Files, the settings file under
; ProgramData\netclock (a folder only administrators may change), a
; Start-menu entry, and on request background mode at log-on and a task
; that runs netclock-sync.exe every 30 minutes as LOCAL SERVICE. The
; uninstaller removes exactly what the installer added: it records what
; that was under its Uninstall key.
; A 64-bit installer: it runs where the programs run, and under a 64-bit-only Wine.
Target amd64-unicode
!include LogicLib.nsh
!include Sections.nsh

Name "netclock ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
InstallDir "$PROGRAMFILES64\netclock"
ShowInstDetails nevershow

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\netclock"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define TASK "netclock-sync"

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "netclock" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${BIN_DIR}/netclock.exe"
  File "${BIN_DIR}/netclock-sync.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The settings: written only when there are none yet, and then removed
  ; by the uninstaller; a file that was there stays. The folder: no
  ; inherited rights, full control for Administrators and SYSTEM, read
  ; for Users (S-1-5-32-544, S-1-5-18, S-1-5-32-545).
  ${IfNot} ${FileExists} "$APPDATA\netclock\netclock.conf"
    CreateDirectory "$APPDATA\netclock"
    SetOutPath "$APPDATA\netclock"
    File "${SETTINGS}"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "SettingsAdded" 1
  ${EndIf}
  nsExec::Exec 'icacls "$APPDATA\netclock" /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX'
  Pop $0

  CreateShortCut "$SMPROGRAMS\netclock.lnk" "$INSTDIR\netclock.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "netclock"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "netclock developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\netclock.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section /o "Background mode at log-on (-autosettime)" SecAutostart
  WriteRegStr HKLM "${RUN_KEY}" "netclock" '"$INSTDIR\netclock.exe" -autosettime'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AutostartAdded" 1
SectionEnd

Section /o "Set the clock every 30 minutes (a task as LOCAL SERVICE)" SecTask
  nsExec::Exec 'schtasks /Create /F /TN "${TASK}" /SC MINUTE /MO 30 /RU "NT AUTHORITY\LOCALSERVICE" /TR "\"$INSTDIR\netclock-sync.exe\""'
  Pop $0
  ${If} $0 == 0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "TaskAdded" 1
  ${EndIf}
SectionEnd

Section "Uninstall"
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "TaskAdded"
  ${If} $0 == 1
    nsExec::Exec 'schtasks /Delete /F /TN "${TASK}"'
    Pop $1
  ${EndIf}
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "AutostartAdded"
  ${If} $0 == 1
    DeleteRegValue HKLM "${RUN_KEY}" "netclock"
  ${EndIf}
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "SettingsAdded"
  ${If} $0 == 1
    Delete "$APPDATA\netclock\netclock.conf"
    RMDir "$APPDATA\netclock"
  ${EndIf}
  Delete "$SMPROGRAMS\netclock.lnk"
  Delete "$INSTDIR\netclock.exe"
  Delete "$INSTDIR\netclock-sync.exe"
  Delete "$INSTDIR\log"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
