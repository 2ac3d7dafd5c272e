; The Windows installer: the programs, Qt, libcurl and the MinGW runtime into
; one folder the person chooses (the host software's folder, or a new shop
; folder), a Start-menu entry, and an uninstaller that takes back only what
; it put there: SMS.json, sms.txt, sms.db3, smsLog.txt, sms.progress and the
; log folder are the shop's and stay.
; makensis -DVERSION=x.y.z -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe>
Unicode true
; A 64-bit installer for 64-bit programs (and no 32-bit Wine is needed to test it).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"

Name "Plovex ${VERSION}"
OutFile "${OUTFILE}"
; Per user, so that the host software's own folder can be chosen without
; administrator rights when it is the user's.
InstallDir "$LOCALAPPDATA\Programs\Plovex"
InstallDirRegKey HKCU "Software\Plovex" "InstallDir"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Plovex"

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
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "Plovex"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1

  CreateDirectory "$SMPROGRAMS\Plovex"
  ; Started in its own folder: that is the shop folder it works in.
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\Plovex\Plovex.lnk" "$INSTDIR\plovex.exe"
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
  Delete "$SMPROGRAMS\Plovex\Plovex.lnk"
  RMDir "$SMPROGRAMS\Plovex"
  DeleteRegKey HKCU "${UNINST_KEY}"
  DeleteRegKey HKCU "Software\Plovex"
  ; Removed only when nothing of the shop's is left in it.
  RMDir "$INSTDIR"
SectionEnd
