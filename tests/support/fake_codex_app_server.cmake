# SPDX-License-Identifier: MIT
# The fake Codex app-server that tests and benchmarks start as `codex` (through a wrapper on PATH). Defined
# here once; included by tests/support and by the benchmark, which builds without the tests.
if(NOT TARGET fake_codex_app_server)
    # Of ours it needs the WebSocket frame layer and the server end of the upgrade, from the Codex folder.
    add_executable(fake_codex_app_server ${CMAKE_CURRENT_LIST_DIR}/fake_codex_app_server.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/websocket_server_connection.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/websocket_server_connection.h)
    target_include_directories(fake_codex_app_server PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(fake_codex_app_server PRIVATE quorrel_codex Qt6::Network quorrel_warnings)
endif()
