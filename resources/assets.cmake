# Fonts and icons come from the npm packages pinned in package.json (installed into node_modules
# by scripts/setup). They are copied into the build tree at configure time and compiled into the
# kestro_ui library as one Qt resource; nothing of node_modules is committed.
#
# Resource paths: ":/fonts/<file>.ttf" and ":/icons/<lucide name>.svg".

set(KESTRO_NODE_MODULES ${PROJECT_SOURCE_DIR}/node_modules)
set(KESTRO_ASSET_DIR ${CMAKE_BINARY_DIR}/assets)

# The two variable files keep their names (the font registration reports on them); the static
# instances give the real weights, since Qt cannot pick a weight inside a variable font.
set(KESTRO_FONT_FILES
  geist-sans/Geist-Variable.ttf
  geist-sans/Geist-Light.ttf geist-sans/Geist-Regular.ttf geist-sans/Geist-Medium.ttf
  geist-sans/Geist-SemiBold.ttf geist-sans/Geist-Bold.ttf
  geist-mono/GeistMono-Variable.ttf
  geist-mono/GeistMono-Light.ttf geist-mono/GeistMono-Regular.ttf geist-mono/GeistMono-Medium.ttf
  geist-mono/GeistMono-SemiBold.ttf geist-mono/GeistMono-Bold.ttf)

# Lucide glyphs used by the views (add a name here when a view needs another one).
set(KESTRO_ICON_NAMES
  chevron-right gauge monitor messages-square settings
  search sparkles shield-half
  arrow-up chevron-down circle-alert circle-check circle-help info triangle-alert
  brain eye radio-tower package cog circle-minus
  smartphone x check)

set(KESTRO_ASSET_FILES "")
set(KESTRO_ASSETS_MISSING "")
foreach(font ${KESTRO_FONT_FILES})
  get_filename_component(name ${font} NAME)
  set(src ${KESTRO_NODE_MODULES}/geist/dist/fonts/${font})
  if(EXISTS ${src})
    configure_file(${src} ${KESTRO_ASSET_DIR}/fonts/${name} COPYONLY)
    list(APPEND KESTRO_ASSET_FILES ${KESTRO_ASSET_DIR}/fonts/${name})
  else()
    list(APPEND KESTRO_ASSETS_MISSING ${src})
  endif()
endforeach()
foreach(icon ${KESTRO_ICON_NAMES})
  set(src ${KESTRO_NODE_MODULES}/lucide-static/icons/${icon}.svg)
  if(EXISTS ${src})
    configure_file(${src} ${KESTRO_ASSET_DIR}/icons/${icon}.svg COPYONLY)
    list(APPEND KESTRO_ASSET_FILES ${KESTRO_ASSET_DIR}/icons/${icon}.svg)
  else()
    list(APPEND KESTRO_ASSETS_MISSING ${src})
  endif()
endforeach()
if(KESTRO_ASSETS_MISSING)
  message(WARNING "Missing fonts or icons (run scripts/setup to install the npm packages): ${KESTRO_ASSETS_MISSING}")
endif()

# Re-run the copy when the installed packages change.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/package-lock.json)
if(EXISTS ${KESTRO_NODE_MODULES}/.package-lock.json)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KESTRO_NODE_MODULES}/.package-lock.json)
else()
  # Not installed yet: watch for the folder so the first install triggers a fresh copy.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR})
endif()

function(kestro_add_assets target)
  if(KESTRO_ASSET_FILES)
    qt_add_resources(${target} kestro_assets PREFIX "/" BASE ${KESTRO_ASSET_DIR} FILES ${KESTRO_ASSET_FILES})
  endif()
endfunction()
