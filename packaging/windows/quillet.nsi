; The per-user installer of quillet for Windows, built on Linux with makensis.
; Defines given by the build (src/main/CMakeLists.txt): VERSION (x.y.z),
; BINDIR (the folder of quillet.exe and its DLLs), ICON (quillet.ico), OUTFILE.
; 64-bit like quillet.exe (and Wine here runs 64-bit programs only).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define PRODUCT "quillet"
!define IDENTIFIER "com.brindle.quillet"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; The WebView2 runtime's registration (Evergreen), machine-wide or per user.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
; What a running quillet holds: its session's instance mutex, its window's class.
!define INSTANCE_MUTEX "Local\${IDENTIFIER}"
!define WINDOW_CLASS "quillet.webview2"
; quillet's start at log-on, as the program writes it.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define STARTUP_APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
Icon "${ICON}"
UninstallIcon "${ICON}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1036 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1036 "FileDescription" "Installation de ${PRODUCT}"
VIAddVersionKey /LANG=1036 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "ProductVersion" "${VERSION}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
; quillet is offered to start only where it can: with the WebView2 runtime.
Var WebView2Found
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION LaunchQuillet
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishPageShow
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "French"

; Sets $0 to the installed WebView2 runtime's version, or "" when none is.
!macro FindWebView2
  StrCpy $0 ""
  SetRegView 64
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  StrCmp $0 "" 0 +2
  ReadRegStr $0 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  StrCmp $0 "" 0 +2
  ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  StrCmp $0 "0.0.0.0" 0 +2
  StrCpy $0 ""
!macroend

; Sets $0 to 1 while a quillet of this session runs (it holds its instance mutex).
!macro QuilletRunning
  StrCpy $0 0
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p .r1'
  ${If} $1 P<> 0
    StrCpy $0 1
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
!macroend

; A running quillet is closed before its files are replaced or removed: asked
; first (a silent run closes it without asking), by its window's close, then
; ended if it has not gone. Aborts, with exit status 2, when it
; cannot be closed or the user says no: files in use are never left half
; replaced behind a success.
!macro CloseRunningQuillet UN
Function ${UN}CloseRunningQuillet
  !insertmacro QuilletRunning
  ${If} $0 == 0
    Return
  ${EndIf}
  MessageBox MB_OKCANCEL|MB_ICONQUESTION "quillet est ouvert. Il va être fermé pour continuer." /SD IDOK IDOK close
    SetErrorLevel 2
    Abort "quillet est resté ouvert."
  close:
  ; Its window's close ends it; without a window (a message box of quillet's
  ; open) it is ended after 2 s, otherwise after 10 s.
  FindWindow $1 "${WINDOW_CLASS}"
  StrCpy $4 4
  ${If} $1 <> 0
    SendMessage $1 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    StrCpy $4 20
  ${EndIf}
  StrCpy $2 0
  ${Do}
    !insertmacro QuilletRunning
    ${If} $0 == 0
      Return
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 = $4
      nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM quillet.exe'
      Pop $3
    ${EndIf}
    Sleep 500
  ${LoopUntil} $2 >= 40
  SetErrorLevel 2
  Abort "quillet n'a pas pu être fermé."
FunctionEnd
!macroend
!insertmacro CloseRunningQuillet ""
!insertmacro CloseRunningQuillet "un."

Function LaunchQuillet
  ${If} $WebView2Found != ""
    Exec '"$INSTDIR\quillet.exe"'
  ${EndIf}
FunctionEnd

Function FinishPageShow
  ${If} $WebView2Found == ""
    SendMessage $mui.FinishPage.Run ${BM_SETCHECK} 0 0
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
  ${EndIf}
FunctionEnd

; Files that cannot be written fail the install (exit status 2), silent or not.
!macro InstallFile SOURCE
  ClearErrors
  File /nonfatal "${SOURCE}"
  ${If} ${Errors}
    SetErrorLevel 2
    Abort "Impossible de remplacer ${SOURCE} dans $INSTDIR."
  ${EndIf}
!macroend

Section "quillet"
  SetShellVarContext current
  Call CloseRunningQuillet
  SetOutPath "$INSTDIR"
  SetOverwrite on
  !insertmacro InstallFile "${BINDIR}\quillet.exe"
  !insertmacro InstallFile "${BINDIR}\WebView2Loader.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\quillet.exe" "" "$INSTDIR\quillet.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quillet.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  !insertmacro FindWebView2
  StrCpy $WebView2Found $0
  StrCmp $0 "" 0 webview2_found
    MessageBox MB_OK|MB_ICONEXCLAMATION "quillet a besoin du runtime Microsoft Edge WebView2, qui n'est pas installé sur cet ordinateur.$\r$\n$\r$\nTéléchargez-le gratuitement sur https://developer.microsoft.com/microsoft-edge/webview2/ (« Evergreen Bootstrapper »), installez-le, puis lancez quillet." /SD IDOK
  webview2_found:
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.CloseRunningQuillet
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\quillet.exe"
  ; What updates leave beside it: the program set aside, a package a crash left.
  Delete "$INSTDIR\.quillet.exe.old-*"
  Delete "$INSTDIR\.quillet.exe.update-*"
  Delete "$INSTDIR\libsodium.dll"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegValue HKCU "${STARTUP_APPROVED_KEY}" "${PRODUCT}"
  ; The user's settings and MIAMs stay unless the user says otherwise; a
  ; silent uninstall keeps them.
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Supprimer aussi vos réglages et vos MIAMs ?$\r$\n$\r$\nSi vous répondez Non, ils resteront pour une prochaine installation." /SD IDNO IDYES remove_data
  Goto done
  remove_data:
    RMDir /r "$APPDATA\${IDENTIFIER}"
    RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
  done:
SectionEnd
