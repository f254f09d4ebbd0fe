# SPDX-License-Identifier: MIT
# The fake Codex app-server that tests and benchmarks start as `codex` (through a wrapper on PATH). Defined
# here once; included by tests/support and by the benchmark, which builds without the tests.
if(NOT TARGET fake_codex_app_server)
    # The WebSocket frame layer and the server end of the upgrade are compiled in, not linked: the fake needs
    # nothing else of ours.
    add_executable(fake_codex_app_server ${CMAKE_CURRENT_LIST_DIR}/fake_codex_app_server.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/websocket_server_connection.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/websocket_server_connection.h
                   ${PROJECT_SOURCE_DIR}/src/codex/websocket_frame_session.cpp
                   ${PROJECT_SOURCE_DIR}/src/codex/websocket_handshake.cpp)
    target_include_directories(fake_codex_app_server PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(fake_codex_app_server PRIVATE Qt6::Core Qt6::Network nlohmann_json::nlohmann_json
                          wslay::wslay)
endif()
