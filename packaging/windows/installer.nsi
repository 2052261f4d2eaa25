; The Windows installer: a per-user install (no administrator rights) into
; the user's programs folder, a Start-menu entry with the program's icon and
; an uninstaller listed in "Apps & features". /S installs silently, /D=folder
; (last on the line) chooses the folder. scripts/windows-installer.sh writes
; the lists (what to install; each installed file by name; the folders) and
; passes them, the version and the size with -D.
;
; Neither the installer nor the uninstaller changes a folder a monitor runs
; from: every process of the program holds a mutex named after its folder
; and stops when an event of the same folder is set (src/shell/windows/
; InstallFolderStop.cpp makes the same names). Asked, or with /S on their
; own, they set the event and wait for the monitor to go; what they cannot
; end, or a file they cannot write or remove, fails them with exit code 2
; (the message to the caller's standard error when silent), never a half
; with exit code 0.
; 64-bit, as the program is (and as wine64 alone runs it).
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
; A file that cannot be written fails the install (silent: exit code 2).
AllowSkipFiles off

!include MUI2.nsh
!include LogicLib.nsh

!define APP_NAME "Brenmark VESK monitor"
!define EXE "vesk-monitor.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VeskMonitor"
; How long a monitor asked to stop has (it writes its logs and closes its port).
!define STOP_WAIT_MS 30000
!define STOP_POLL_MS 250

Name "${APP_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\VESK monitor"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP_NAME}"
VIAddVersionKey "FileDescription" "${APP_NAME} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "VESK monitor developers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "This installs ${APP_NAME} ${VERSION} for you alone (no administrator \
  rights needed).$\r$\n$\r$\nIf a monitor of an earlier version runs from the folder chosen next, \
  Setup offers to close it: it stops recording the way it does when its window is closed, with \
  its logs written.$\r$\n$\r$\nClick Next to continue."
; The progress page stays until Next: what Setup did (a monitor closed) can be read.
!define MUI_FINISHPAGE_NOAUTOCLOSE
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Run VESK monitor"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var Held      ; 1 while a monitor of $INSTDIR runs or a file of it cannot be changed
Var HeldFile  ; that file, for the message
Var Remaining ; files the uninstaller could not remove

; Whether the installed file (relative to $INSTDIR) can be changed now: no
; process maps it or holds it open (opened for writing and deleting, shared
; with nobody).
!macro CHECK_HELD name
  ${If} $Held != 1
  ${AndIf} ${FileExists} "$INSTDIR\${name}"
    System::Call 'kernel32::CreateFileW(w "$INSTDIR\${name}", i 0x40010000, i 0, p 0, i 3, i 0x80, p 0) p .r0'
    ${If} $0 = -1
      StrCpy $Held 1
      StrCpy $HeldFile "$INSTDIR\${name}"
    ${Else}
      System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
  ${EndIf}
!macroend

!macro REMOVE_FILE name
  Delete "$INSTDIR\${name}"
  ${If} ${FileExists} "$INSTDIR\${name}"
    IntOp $Remaining $Remaining + 1
    StrCpy $HeldFile "$INSTDIR\${name}"
  ${EndIf}
!macroend

; The same functions for the installer and ("un.") the uninstaller.
!macro FOLDER_FUNCTIONS un
  ; $R0 the kind ("running", "stop") -> $R1 the object's name for $INSTDIR,
  ; made as the program makes it: the folder in full and long form, lower
  ; case, "/" for "\", no "/" at the end, cut to 250 characters.
  Function ${un}ObjectName
    Push $0
    Push $1
    Push $2
    Push $3
    Push $4
    StrCpy $0 "$INSTDIR"
    System::Call 'kernel32::GetFullPathNameW(w "$INSTDIR", i ${NSIS_MAX_STRLEN}, w .r2, p 0) i .r1'
    ${If} $1 > 0
    ${AndIf} $1 < ${NSIS_MAX_STRLEN}
      StrCpy $0 $2
    ${EndIf}
    System::Call 'kernel32::GetLongPathNameW(w r0, w .r2, i ${NSIS_MAX_STRLEN}) i .r1'
    ${If} $1 > 0
    ${AndIf} $1 < ${NSIS_MAX_STRLEN}
      StrCpy $0 $2
    ${EndIf}
    StrCpy $1 $0 4
    ${If} $1 == "\\?\"
      StrCpy $0 $0 "" 4
    ${EndIf}
    System::Call 'user32::CharLowerW(w r0 r2) p'
    StrCpy $0 $2
    ; "\" -> "/", character by character
    StrCpy $1 0
    StrCpy $3 ""
    ${Do}
      StrCpy $4 $0 1 $1
      ${IfThen} $4 == "" ${|} ${ExitDo} ${|}
      ${IfThen} $4 == "\" ${|} StrCpy $4 "/" ${|}
      StrCpy $3 "$3$4"
      IntOp $1 $1 + 1
    ${Loop}
    StrCpy $0 $3
    ${Do}
      StrCpy $1 $0 1 -1
      ${IfThen} $1 != "/" ${|} ${ExitDo} ${|}
      StrCpy $0 $0 -1
    ${Loop}
    StrCpy $R1 "Global\VeskMonitor.$R0.$0" 250
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Pop $0
  FunctionEnd

  ; Sets $Held (and $HeldFile): a monitor of $INSTDIR runs (its mutex is
  ; there, even one of another user that this user may not open), or a file
  ; of it is still mapped or open (a process that has just let go of the
  ; mutex, or another program holding a file).
  Function ${un}CheckHeld
    Push $0
    Push $1
    Push $R0
    Push $R1
    StrCpy $Held 0
    StrCpy $HeldFile ""
    StrCpy $R0 "running"
    Call ${un}ObjectName
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w R1) p .r0 ?e'
    Pop $1
    ${If} $0 P<> 0
      System::Call 'kernel32::CloseHandle(p r0)'
      StrCpy $Held 1
    ${ElseIf} $1 = 5 ; ERROR_ACCESS_DENIED: there, but not ours to open
      StrCpy $Held 1
    ${EndIf}
    !define FOR_FILE CHECK_HELD
    !include "${INSTALLED}"
    !undef FOR_FILE
    !insertmacro CHECK_HELD "${EXE}"
    Pop $R1
    Pop $R0
    Pop $1
    Pop $0
  FunctionEnd

  ; Fails the install or the removal: the message in the log, on the
  ; caller's standard error when silent (a console or a redirected output),
  ; exit code 2.
  Function ${un}FailWith
    Pop $R9
    DetailPrint "$R9"
    ${If} ${Silent}
      System::Call 'kernel32::GetStdHandle(i -12) p .r0'
      ${If} $0 P= 0
      ${OrIf} $0 = -1
        System::Call 'kernel32::AttachConsole(i -1)'
        System::Call 'kernel32::GetStdHandle(i -12) p .r0'
      ${EndIf}
      ${If} $0 P<> 0
      ${AndIf} $0 != -1
        StrLen $1 "$R9$\r$\n"
        System::Call 'kernel32::WriteFile(p r0, m "$R9$\r$\n", i r1, *i .r1, p 0)'
      ${EndIf}
    ${EndIf}
    SetErrorLevel 2
    Abort "$R9" ; the registers stay as they are: nothing runs after this
  FunctionEnd

  ; Before anything in $INSTDIR changes: a monitor running from it is ended
  ; cleanly (asked first, unless silent), and its files let go; otherwise
  ; nothing changes and the install or removal fails.
  Function ${un}EndRunningMonitor
    Push $0
    Push $1
    Push $R0
    Push $R1
    Call ${un}CheckHeld
    ${If} $Held != 1
      Goto done
    ${EndIf}
    ${IfNot} ${Silent}
      ask:
        MessageBox MB_YESNOCANCEL|MB_ICONEXCLAMATION "VESK monitor is running from$\r$\n$INSTDIR$\r$\n\
          (a window or a recorder), and Setup cannot ${VERB} its files while it runs.$\r$\n$\r$\n\
          Yes: close it now. It stops recording as when its window is closed, its logs written.$\r$\n\
          No: you close it yourself; Setup then looks again.$\r$\n\
          Cancel: leave it running and stop here." /SD IDYES IDYES stop IDNO recheck
        Push "Cancelled: VESK monitor is still running from $INSTDIR."
        Call ${un}FailWith
      recheck:
        Call ${un}CheckHeld
        ${If} $Held != 1
          Goto done
        ${EndIf}
        Goto ask
    ${EndIf}
    stop:
      DetailPrint "Closing VESK monitor running from $INSTDIR..."
      StrCpy $R0 "stop"
      Call ${un}ObjectName
      ; EVENT_MODIFY_STATE; set again on each look, for a monitor that
      ; starts while Setup waits resets it for itself.
      System::Call 'kernel32::OpenEventW(i 0x0002, i 0, w R1) p .r0'
      StrCpy $1 0
      ${Do}
        ${If} $0 P<> 0
          System::Call 'kernel32::SetEvent(p r0)'
        ${EndIf}
        Sleep ${STOP_POLL_MS}
        IntOp $1 $1 + ${STOP_POLL_MS}
        Call ${un}CheckHeld
        ${IfThen} $Held != 1 ${|} ${ExitDo} ${|}
      ${LoopUntil} $1 >= ${STOP_WAIT_MS}
      ; Used: a monitor started from now on must not find it set.
      ${If} $0 P<> 0
        System::Call 'kernel32::ResetEvent(p r0)'
        System::Call 'kernel32::CloseHandle(p r0)'
      ${EndIf}
      ${If} $Held == 1
        ${IfNot} ${Silent}
          MessageBox MB_RETRYCANCEL|MB_ICONSTOP "VESK monitor did not close within \
            30 seconds, or a file of it is still in use:$\r$\n$HeldFile$\r$\n$\r$\n\
            Close it yourself (or what holds that file), then choose Retry." IDRETRY recheck
        ${EndIf}
        ${If} $HeldFile == ""
          Push "VESK monitor running from $INSTDIR did not close within 30 seconds; nothing was changed."
        ${Else}
          Push "A file of $INSTDIR is in use ($HeldFile), VESK monitor running or closing; nothing was changed."
        ${EndIf}
        Call ${un}FailWith
      ${EndIf}
    done:
    Pop $R1
    Pop $R0
    Pop $1
    Pop $0
  FunctionEnd
!macroend

!define VERB "replace"
!insertmacro FOLDER_FUNCTIONS ""
!undef VERB
!define VERB "remove"
!insertmacro FOLDER_FUNCTIONS "un."
!undef VERB

Section "Install"
  SetShellVarContext current
  Call EndRunningMonitor
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "VESK monitor developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes what was installed, by name, and the folders only when empty: a
; folder the user chose may hold files of theirs. The settings and the
; history stores (under AppData) are the user's and stay. While a file of
; it remains, it stays installed: the uninstaller, its Start-menu entry and
; its entry in Apps & features stay to try again.
Section "Uninstall"
  SetShellVarContext current
  ; A copy run from elsewhere without _?= takes its own folder for $INSTDIR.
  ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
    Push "$INSTDIR holds no VESK monitor to remove (run the copy with _?=the install folder)."
    Call un.FailWith
  ${EndIf}
  Call un.EndRunningMonitor
  StrCpy $Remaining 0
  StrCpy $HeldFile ""
  !define FOR_FILE REMOVE_FILE
  !include "${INSTALLED}"
  !undef FOR_FILE
  ${If} $Remaining > 0
    Push "$Remaining files of $INSTDIR could not be removed (one: $HeldFile); it stays installed, its uninstaller kept."
    Call un.FailWith
  ${EndIf}
  !include "${FOLDERS}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The entries are another folder's when the user installed there since.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    Delete "$SMPROGRAMS\${APP_NAME}.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
SectionEnd
