; The Corvane installer for 64-bit Windows, built on Linux by scripts/package-windows.sh
; with makensis. Everything that names this release comes in as a define, so the
; installer, the zip and the programs agree on it:
;
;   PRODUCT_NAME     "Corvane" (CMake's project name)
;   PRODUCT_VERSION  "0.8"     (CMake's project version)
;   VI_VERSION       the same as four numbers, for the version resource ("0.8.0.0")
;   STAGE_DIR        a folder holding corvane.exe, corvane-cli.exe (stripped) and
;                    LICENSE.txt (CR LF)
;   ICON_FILE        the program's icon (res/icons/corvane.ico)
;   OUT_FILE         where the installer is written
;
; Installs for all users under the 64-bit "Program Files", with a Start-menu shortcut and
; an entry in Apps & features. /S installs and uninstalls without a window.
;
; An upgrade goes where the last install went (the entry's InstallLocation). The programs
; stay under Program Files, which only administrators may change: in a folder ordinary users
; can write to, any of them could replace a program that an administrator runs later (the
; uninstaller runs elevated), so another folder is refused, /D= included. Every file is
; replaced or the install fails: none is skipped, a running Corvane is found before anything
; is written, and a silent install that could not complete exits non-zero. The uninstaller
; refuses in the same way while Corvane runs, and keeps itself and the entry in Apps &
; features for as long as any of its files stays behind, so that it can be run again.

; A 64-bit installer for 64-bit programs: it runs on every Windows that can run them, and
; needs no 32-bit side (WOW64) on the machine, which a Wine without its 32-bit half lacks.
; The x64 view and $PROGRAMFILES64 below keep it right when built as x86-unicode too.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include x64.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!ifndef PRODUCT_NAME
  !error "PRODUCT_NAME is not defined: scripts/package-windows.sh passes it with -DPRODUCT_NAME=..."
!endif
!ifndef PRODUCT_VERSION
  !error "PRODUCT_VERSION is not defined: scripts/package-windows.sh passes it with -DPRODUCT_VERSION=..."
!endif
!ifndef VI_VERSION
  !error "VI_VERSION is not defined: scripts/package-windows.sh passes it with -DVI_VERSION=..."
!endif
!ifndef STAGE_DIR
  !error "STAGE_DIR is not defined: scripts/package-windows.sh passes it with -DSTAGE_DIR=..."
!endif
!ifndef ICON_FILE
  !error "ICON_FILE is not defined: scripts/package-windows.sh passes it with -DICON_FILE=..."
!endif
!ifndef OUT_FILE
  !error "OUT_FILE is not defined: scripts/package-windows.sh passes it with -DOUT_FILE=..."
!endif

!define PUBLISHER "The Corvane developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT_NAME}"
!define UNINSTALLER "uninstall.exe"
; Held by every running corvane.exe and corvane-cli.exe (sys::AnnounceRunningProgram).
!define RUNNING_MUTEX "Corvane.Running"

Name "${PRODUCT_NAME} ${PRODUCT_VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT_NAME}"
; A 64-bit installer reads the 64-bit registry view, where the entry is written.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
; A file that cannot be written ends the install (in a silent one, at once); never skipped.
AllowSkipFiles off
RequestExecutionLevel admin
Icon "${ICON_FILE}"
UninstallIcon "${ICON_FILE}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VI_VERSION}"
VIFileVersion "${VI_VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=0 "ProductVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT_NAME} ${PRODUCT_VERSION} Setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "MIT License, ${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The programs are 64-bit only: a 32-bit Windows would get a folder of programs that
; cannot start. The registry view and the shell folders are chosen before anything else
; reads them: the 64-bit view, so that the uninstall entry is not redirected under
; WOW6432Node, and the all-users Start menu.
Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT_NAME} needs a 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; Error levels of a silent install or uninstall that could not complete (Abort alone gives 2).
!define EXIT_FOLDER_REFUSED 3
!define EXIT_PROGRAM_RUNNING 4
!define EXIT_FILES_LEFT 5

; Leaves $0 "1" when $INSTDIR lies inside the 64-bit Program Files folder, "0" otherwise.
; The folder need not exist yet, so it cannot be resolved; a path that could lead out of
; the prefix by another spelling (".." anywhere, "/" or a ":" after the drive) is refused.
!macro InstDirContained
  StrCpy $2 "$PROGRAMFILES64\"
  StrLen $3 $2
  StrCpy $4 "$INSTDIR" $3
  StrCpy $5 "$INSTDIR" "" $3
  StrCpy $0 0
  ; StrCmp ignores case, as Windows' paths do; something must follow the prefix.
  ${If} $4 == $2
  ${AndIf} $5 != ""
    StrCpy $0 1
  ${EndIf}
  StrCpy $6 0
  ${Do}
    StrCpy $7 "$INSTDIR" 1 $6
    ${IfThen} $7 == "" ${|} ${ExitDo} ${|}
    StrCpy $8 "$INSTDIR" 2 $6
    ${If} $8 == ".."
    ${OrIf} $7 == "/"
      StrCpy $0 0
    ${EndIf}
    ${If} $7 == ":"
    ${AndIf} $6 > 1
      StrCpy $0 0
    ${EndIf}
    IntOp $6 $6 + 1
  ${Loop}
!macroend

; A running Corvane stops the install before any file is written, and the uninstall before
; any is removed: one that holds the programs' mutex (in this session), or a program file
; that cannot be opened for writing, as Windows refuses for a program that runs (in any
; session). AGAIN names what to run once it is closed.
!macro RefuseWhenRunning AGAIN
  ; SYNCHRONIZE (0x00100000): enough to open it, which is all that is asked.
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p .r9'
  StrCpy $8 ""
  ${If} $9 != 0
    System::Call 'kernel32::CloseHandle(p r9)'
    StrCpy $8 "${PRODUCT_NAME} is running."
  ${EndIf}
  ${ForEach} $6 0 1 + 1
    ${If} $6 == 0
      StrCpy $7 "corvane.exe"
    ${Else}
      StrCpy $7 "corvane-cli.exe"
    ${EndIf}
    ${If} $8 == ""
    ${AndIf} ${FileExists} "$INSTDIR\$7"
      ClearErrors
      FileOpen $5 "$INSTDIR\$7" a
      ${If} ${Errors}
        StrCpy $8 "${PRODUCT_NAME} is running ($INSTDIR\$7 is in use)."
      ${Else}
        FileClose $5
      ${EndIf}
    ${EndIf}
  ${Next}
  ${If} $8 != ""
    MessageBox MB_OK|MB_ICONSTOP "$8 Close it and run ${AGAIN} again." /SD IDOK
    SetErrorLevel ${EXIT_PROGRAM_RUNNING}
    Quit
  ${EndIf}
!macroend

; The directory page's Next stays disabled for a folder outside Program Files.
Function .onVerifyInstDir
  !insertmacro InstDirContained
  ${If} $0 != 1
    Abort
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "${PRODUCT_NAME}" SecMain
  SectionIn RO
  ; Again here: .onVerifyInstDir does not run for a silent install, nor for /D=.
  !insertmacro InstDirContained
  ${If} $0 != 1
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT_NAME} is installed under $PROGRAMFILES64 only, where ordinary users cannot change its programs. $\r$\n$\r$\n$INSTDIR is not there." /SD IDOK
    SetErrorLevel ${EXIT_FOLDER_REFUSED}
    Quit
  ${EndIf}
  !insertmacro RefuseWhenRunning Setup
  SetOutPath "$INSTDIR"
  File "${STAGE_DIR}\corvane.exe"
  File "${STAGE_DIR}\corvane-cli.exe"
  File "${STAGE_DIR}\LICENSE.txt"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; Working directory of the shortcut: the install folder (SetOutPath above).
  CreateShortcut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\corvane.exe" "" "$INSTDIR\corvane.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\corvane.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ; Quoted: the folder name has a space, and Windows splits an unquoted command there.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as Apps & features reads it: what is in the folder now, uninstaller included.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Only what the installer put there is removed by name; the folder goes only when it is
; then empty, so files a user kept in it survive an uninstall (RMDir's error then means
; nothing). A program file that could not be removed (Windows keeps a running program's
; file) keeps the uninstaller and the entry, which would otherwise leave files under
; Program Files with nothing to remove them: the silent uninstall exits non-zero, and
; running it again once the file is free finishes the job.
Section "Uninstall"
  !insertmacro RefuseWhenRunning "the uninstall"
  ClearErrors
  Delete "$INSTDIR\corvane.exe"
  Delete "$INSTDIR\corvane-cli.exe"
  Delete "$INSTDIR\LICENSE.txt"
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "Some files of ${PRODUCT_NAME} in $INSTDIR could not be removed. Close what uses them and run the uninstall again." /SD IDOK
    SetErrorLevel ${EXIT_FILES_LEFT}
    Quit
  ${EndIf}
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  ; Run in place (_?=), the uninstaller cannot remove itself; it stays, and so does the
  ; entry that names it.
  Delete "$INSTDIR\${UNINSTALLER}"
  ${If} ${Errors}
    SetErrorLevel ${EXIT_FILES_LEFT}
    Quit
  ${EndIf}
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
