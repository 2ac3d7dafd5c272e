; The Windows installer: the programs, Qt, libcurl and the MinGW runtime into
; one folder the person chooses (the host software's folder, or a new shop
; folder), a Start-menu entry, and an uninstaller that takes back only what
; it put there: SMS.json, sms.txt, sms.db3, smsLog.txt, sms.progress and the
; log folder are the shop's and stay.
; Each installation folder is a shop of its own: its own Start-menu entry,
; named with the folder, and its own uninstall entry, so that installing or
; removing one shop leaves every other one whole.
; makensis -INPUTCHARSET UTF8 -DVERSION=x.y.z -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe>
Unicode true
; A 64-bit installer for 64-bit programs (and no 32-bit Wine is needed to test it).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"

Name "Plovex ${VERSION}"
OutFile "${OUTFILE}"
; Per user, so that the host software's own folder can be chosen without
; administrator rights when it is the user's.
InstallDir "$LOCALAPPDATA\Programs\Plovex"
; Offered again to the person who installs without naming a folder.
InstallDirRegKey HKCU "Software\Plovex" "InstallDir"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

!define UNINST_ROOT "Software\Microsoft\Windows\CurrentVersion\Uninstall"
; Where earlier versions kept their one entry.
!define OLD_UNINST_KEY "${UNINST_ROOT}\Plovex"
!define MENU_FOLDER "$SMPROGRAMS\Plovex"

Var UninstKey
Var MenuEntry

; OUT: the uninstall key of the installation folder IN: its path, with "\"
; (a key separator) written "/". Key names do not tell case apart, as
; Windows does not in folder names.
!macro UninstKeyOf OUT IN
  Push $0
  Push $1
  Push $2
  StrCpy $0 ""
  StrCpy $1 0
  ${Do}
    StrCpy $2 "${IN}" 1 $1
    ${If} $2 == ""
      ${Break}
    ${EndIf}
    ${If} $2 == "\"
      StrCpy $2 "/"
    ${EndIf}
    StrCpy $0 "$0$2"
    IntOp $1 $1 + 1
  ${Loop}
  StrCpy ${OUT} "${UNINST_ROOT}\Plovex $0"
  Pop $2
  Pop $1
  Pop $0
!macroend

; OUT: the last part of the path IN.
!macro FolderNameOf OUT IN
  Push $0
  Push $1
  StrLen $0 "${IN}"
  ${Do}
    IntOp $0 $0 - 1
    ${If} $0 < 0
      ${Break}
    ${EndIf}
    StrCpy $1 "${IN}" 1 $0
    ${If} $1 == "\"
      ${Break}
    ${EndIf}
  ${Loop}
  IntOp $0 $0 + 1
  StrCpy $1 "${IN}" "" $0
  Exch $1
  Exch
  Pop $0
  Pop ${OUT}
!macroend

; NSIS takes a folder from "/D=" only when it comes last, unquoted and a
; whole path; in any other form it keeps the folder of the last installation
; and would install over another shop. So a "/D=" that did not become the
; installation folder as it was given, or a folder that is no whole path,
; ends the installer (exit status 2) before anything is written. NSIS takes
; the "/D=" off $CMDLINE: the command line as Windows holds it is read.
Function .onInit
  System::Call 'kernel32::GetCommandLineW() w .r1'
  StrLen $6 $1
  StrCpy $3 ""
  StrCpy $4 ""
  StrCpy $0 0
  ${DoWhile} $0 < $6
    StrCpy $2 $1 3 $0
    ${If} $2 == "/D="
      IntOp $5 $0 - 1
      StrCpy $4 $1 1 $5 ; what comes before it: a blank, or a quote
      IntOp $5 $0 + 3
      StrCpy $3 $1 "" $5 ; the folder as given, to the end
    ${EndIf}
    IntOp $0 $0 + 1
  ${Loop}
  StrCpy $7 "usable"
  ${If} $4 != ""
    ; A folder that ends in "\" is the same folder.
    StrCpy $5 $3 1 -1
    ${If} $5 == "\"
      StrCpy $3 $3 -1
    ${EndIf}
    ${If} $4 != " "
    ${OrIf} $3 != $INSTDIR
      StrCpy $7 ""
    ${EndIf}
  ${Else}
    StrCpy $3 $INSTDIR
  ${EndIf}
  StrCpy $4 $INSTDIR 2 1 ; ":\" of "C:\..."
  StrCpy $5 $INSTDIR 2 ; "\\" of "\\server\..."
  ${If} $4 != ":\"
  ${AndIf} $5 != "\\"
    StrCpy $7 ""
  ${EndIf}
  ${If} $7 == ""
    MessageBox MB_ICONSTOP "无法使用安装文件夹 /D=$3$\r$\n$\r$\n/D= 要放在最后, 不加引号, 写完整路径; 文件夹名可以有空格:$\r$\nplovex-setup.exe /S /D=C:\会员 收银\门店一号" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

Section "Plovex"
  SetOutPath "$INSTDIR"
  File "${STAGE}\plovex.exe"
  File "${STAGE}\plovex-cli.exe"
  File "${STAGE}\*.dll"
  SetOutPath "$INSTDIR\platforms"
  File "${STAGE}\platforms\qwindows.dll"
  File "${STAGE}\platforms\qoffscreen.dll"
  SetOutPath "$INSTDIR\styles"
  File "${STAGE}\styles\qwindowsvistastyle.dll"
  SetOutPath "$INSTDIR\translations"
  File "${STAGE}\translations\qtbase_zh_CN.qm"
  SetOutPath "$INSTDIR"
  File "${STAGE}\README.txt"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "Software\Plovex" "InstallDir" "$INSTDIR"

  ; An earlier version's one entry, when it was this folder's, becomes this
  ; folder's own.
  ReadRegStr $0 HKCU "${OLD_UNINST_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} $0 == $INSTDIR
    DeleteRegKey HKCU "${OLD_UNINST_KEY}"
    Delete "${MENU_FOLDER}\Plovex.lnk"
  ${EndIf}

  !insertmacro UninstKeyOf $UninstKey $INSTDIR
  ; The menu entry is named with the folder; a second folder of the same
  ; name elsewhere gets a number. Installed again, a folder keeps its entry.
  ReadRegStr $MenuEntry HKCU "$UninstKey" "StartMenuEntry"
  ${If} $MenuEntry == ""
    !insertmacro FolderNameOf $1 $INSTDIR
    StrCpy $MenuEntry "${MENU_FOLDER}\Plovex ($1).lnk"
    StrCpy $2 2
    ${While} ${FileExists} $MenuEntry
      StrCpy $MenuEntry "${MENU_FOLDER}\Plovex ($1) $2.lnk"
      IntOp $2 $2 + 1
    ${EndWhile}
  ${EndIf}

  WriteRegStr HKCU "$UninstKey" "DisplayName" "Plovex ($INSTDIR)"
  WriteRegStr HKCU "$UninstKey" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "$UninstKey" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "$UninstKey" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "$UninstKey" "StartMenuEntry" "$MenuEntry"
  WriteRegDWORD HKCU "$UninstKey" "NoModify" 1
  WriteRegDWORD HKCU "$UninstKey" "NoRepair" 1

  CreateDirectory "${MENU_FOLDER}"
  ; Started in its own folder: that is the shop folder it works in.
  SetOutPath "$INSTDIR"
  CreateShortcut "$MenuEntry" "$INSTDIR\plovex.exe"
SectionEnd

Section "Uninstall"
  ; Only the files this installer wrote, by name: the shop's data stays.
  Delete "$INSTDIR\plovex.exe"
  Delete "$INSTDIR\plovex-cli.exe"
  Delete "$INSTDIR\Qt6Core.dll"
  Delete "$INSTDIR\Qt6Gui.dll"
  Delete "$INSTDIR\Qt6Widgets.dll"
  Delete "$INSTDIR\libcurl.dll"
  Delete "$INSTDIR\libstdc++-6.dll"
  Delete "$INSTDIR\libgcc_s_seh-1.dll"
  Delete "$INSTDIR\libwinpthread-1.dll"
  Delete "$INSTDIR\platforms\qwindows.dll"
  Delete "$INSTDIR\platforms\qoffscreen.dll"
  RMDir "$INSTDIR\platforms"
  Delete "$INSTDIR\styles\qwindowsvistastyle.dll"
  RMDir "$INSTDIR\styles"
  Delete "$INSTDIR\translations\qtbase_zh_CN.qm"
  RMDir "$INSTDIR\translations"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"

  ; This folder's entries only; the menu folder goes with the last one.
  !insertmacro UninstKeyOf $UninstKey $INSTDIR
  ReadRegStr $MenuEntry HKCU "$UninstKey" "StartMenuEntry"
  ${If} $MenuEntry != ""
    Delete "$MenuEntry"
  ${EndIf}
  RMDir "${MENU_FOLDER}"
  DeleteRegKey HKCU "$UninstKey"
  ReadRegStr $0 HKCU "Software\Plovex" "InstallDir"
  ${If} $0 == $INSTDIR
    DeleteRegValue HKCU "Software\Plovex" "InstallDir"
    DeleteRegKey /ifempty HKCU "Software\Plovex"
  ${EndIf}
  ; Removed only when nothing of the shop's is left in it.
  RMDir "$INSTDIR"
SectionEnd
