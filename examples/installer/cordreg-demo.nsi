; cordreg-demo.nsi: an installer that makes the Cordane Java plug-in 1.4.1 Internet Explorer's
; applet engine through cordreg.dll, shows the plug-in's tray icon, and an uninstaller that
; undoes it. Build with Debian's makensis:
;   makensis -DCORDREG_BIN=$PWD/build/bin -DOUTFILE=$PWD/build/installer.exe cordreg-demo.nsi
; (makensis reads relative paths from the folder of this script).
; Run silently with /S; a failure then goes to $TEMP\cordreg-demo.log and the exit code is 2.

Unicode true
!include LogicLib.nsh

!ifndef CORDREG_BIN
  !define CORDREG_BIN "..\..\bin"
!endif
!ifndef OUTFILE
  !define OUTFILE "cordreg-demo-installer.exe"
!endif
; A signed release signs the uninstaller as makensis writes it, before it goes into the installer:
; -DCORDREG_SIGN=COMMAND runs COMMAND with the uninstaller's path (sign the installer afterwards).
!ifdef CORDREG_SIGN
  !uninstfinalize '"${CORDREG_SIGN}" "%1"'
!endif

; The plug-in settings key. The library copies the browser plug-in files from the "bin" folder of
; the runtime that "JavaHome" names, so the runtime folder is the install folder.
!define SETTINGS_KEY "SOFTWARE\Orvane\Cordane\1.4.1"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\CordregDemo"

Name "Cordane Java Plug-in 1.4.1 browser registration (demo)"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Orvane\Cordane\1.4.1"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Stops with TEXT: a message box when run interactively, a line in $TEMP\cordreg-demo.log when
; run with /S, exit code 2 either way.
!macro Fail TEXT
  DetailPrint "${TEXT}"
  ${If} ${Silent}
    FileOpen $9 "$TEMP\cordreg-demo.log" a
    FileSeek $9 0 END
    FileWrite $9 "${TEXT}$\r$\n"
    FileClose $9
  ${EndIf}
  MessageBox MB_OK|MB_ICONSTOP "${TEXT}" /SD IDOK
  SetErrorLevel 2
  Abort "${TEXT}"
!macroend

Section "Install"
  SetOutPath "$INSTDIR\bin"
  File "${CORDREG_BIN}\cordreg.dll"
  File "${CORDREG_BIN}\cordctl.exe"
  WriteRegStr HKLM "${SETTINGS_KEY}" "JavaHome" "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Cordane Java Plug-in 1.4.1 (cordreg demo)"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'

  ; The exports are cdecl ("? c") and answer exactly 1 or 0 into $0.
  System::Call '"$INSTDIR\bin\cordreg.dll"::MakeJava2IExplorerDefault() i .r0 ? c'
  ${If} $0 != 1
    !insertmacro Fail "MakeJava2IExplorerDefault answered $0: Internet Explorer could not be made to run applets through the plug-in. Run $INSTDIR\bin\cordctl.exe enable ie to see why."
  ${EndIf}
  System::Call '"$INSTDIR\bin\cordreg.dll"::ShowSysTray(i 1) i .r0 ? c'
  ${If} $0 != 1
    !insertmacro Fail "ShowSysTray answered $0: the plug-in's tray setting could not be recorded in HKLM\${SETTINGS_KEY}."
  ${EndIf}
SectionEnd

Section "Uninstall"
  ; "u" unloads the library after the call, so that its file can be deleted below.
  System::Call '"$INSTDIR\bin\cordreg.dll"::UnmakeJava2IExplorerDefault() i .r0 ? cu'
  ${If} $0 != 1
    !insertmacro Fail "UnmakeJava2IExplorerDefault answered $0: Internet Explorer still runs applets through the plug-in; nothing was removed."
  ${EndIf}
  ; What this installer wrote itself. The library's Unmake leaves "UseJava2IExplorer" = 0 in the
  ; settings key, so the key stays.
  DeleteRegValue HKLM "${SETTINGS_KEY}" "JavaHome"
  DeleteRegValue HKLM "${SETTINGS_KEY}" "HideSystemTrayIcon"
  DeleteRegKey /ifempty HKLM "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKLM "SOFTWARE\Orvane\Cordane"
  DeleteRegKey /ifempty HKLM "SOFTWARE\Orvane"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\bin\cordreg.dll"
  Delete "$INSTDIR\bin\cordctl.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR\bin"
  RMDir "$INSTDIR"
  RMDir "$INSTDIR\.."
  RMDir "$INSTDIR\..\.."
SectionEnd
