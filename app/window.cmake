# larkspan, the Qt window: the form (frmmain.ui, compiled by uic), its handlers and the Qt
# window services, as a library that the program and the window tests share.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

add_library(larkspan_window STATIC
  ${CMAKE_CURRENT_LIST_DIR}/frmmain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmmain.h
  ${CMAKE_CURRENT_LIST_DIR}/frmmain.ui
  ${CMAKE_CURRENT_LIST_DIR}/qt_window_services.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_window_services.h
)
set_target_properties(larkspan_window PROPERTIES AUTOUIC ON AUTOMOC ON)
larkspan_warnings(larkspan_window)
target_link_libraries(larkspan_window PUBLIC larkspan_console larkspan_report larkspan_chart Qt6::Widgets)

add_executable(larkspan ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
larkspan_warnings(larkspan)
target_link_libraries(larkspan PRIVATE larkspan_window)
install(TARGETS larkspan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
