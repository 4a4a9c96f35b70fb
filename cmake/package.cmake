# The Debian package of the application (cpack -G DEB, see scripts/package).
#
# It holds what the install rules of src/frame name and nothing else: the
# program, its desktop entry, icons, the MIME type of backup files and the
# polkit action of the quick-unlock check. The page and the SQLCipher engine
# are compiled into the program. The desktop, MIME and icon caches are
# refreshed by the triggers of the packages that own them, so the package
# needs no maintainer scripts and apt removes it without leftovers.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME larkspindle)
set(CPACK_PACKAGE_VENDOR "Larkspindle")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Encrypted local vault for a VA disability claim")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A local-first desktop application in which a U.S. veteran keeps the paperwork\n"
  "and figures of a VA disability claim: an encrypted vault of documents with their\n"
  "page text, claimed conditions and ratings, a symptom journal, deadlines, records\n"
  "requests, appointments, pay and housing calculators and backups. Nothing leaves\n"
  "the machine unless the user asks.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "Larkspindle developers <developers@larkspindle.app>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Shared libraries found by dpkg-shlibdeps; what the program opens at run time
# without linking it is named here: the English text-recognition and orientation data, TLS for
# the updater, and (recommended) a keyring and polkit for the saved sign-in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tesseract-ocr-eng, tesseract-ocr-osd, glib-networking")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, polkitd | policykit-1")
include(CPack)
