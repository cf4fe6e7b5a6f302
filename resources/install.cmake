# The install layout of a desktop application:
#   bin/kestro
#   share/kestro/                                   the resources folder (the bundled engine goes here)
#   share/applications/<KESTRO_APP_ID>.desktop      the desktop entry
#   share/icons/hicolor/scalable/apps/<KESTRO_APP_ID>.svg and .../<n>x<n>/apps/<KESTRO_APP_ID>.png
# The icons are rendered at build time by kestro_icons with the application's own painter.

add_executable(kestro_icons ${PROJECT_SOURCE_DIR}/resources/desktop/render_icons.cpp)
target_link_libraries(kestro_icons PRIVATE kestro_ui)
kestro_warnings(kestro_icons)

set(KESTRO_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(KESTRO_ICON_SVG ${KESTRO_ICON_DIR}/hicolor/scalable/apps/${KESTRO_APP_ID}.svg)
add_custom_command(OUTPUT ${KESTRO_ICON_SVG}
  COMMAND kestro_icons ${KESTRO_ICON_DIR}/hicolor ${KESTRO_APP_ID}
  DEPENDS kestro_icons
  COMMENT "Rendering the application icon")
add_custom_target(kestro_desktop_icons ALL DEPENDS ${KESTRO_ICON_SVG})

configure_file(${PROJECT_SOURCE_DIR}/resources/desktop/kestro.desktop.in
  ${CMAKE_BINARY_DIR}/${KESTRO_APP_ID}.desktop @ONLY)

install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/README.resources
  DESTINATION share/kestro RENAME README)
install(FILES ${CMAKE_BINARY_DIR}/${KESTRO_APP_ID}.desktop DESTINATION share/applications)
install(DIRECTORY ${KESTRO_ICON_DIR}/hicolor DESTINATION share/icons)
