# SPDX-License-Identifier: MIT
# The fake Codex app-server that tests and benchmarks start as `codex` (through a wrapper on PATH). Defined
# here once; included by tests/support and by the benchmark, which builds without the tests.
if(NOT TARGET fake_codex_app_server)
    add_executable(fake_codex_app_server ${CMAKE_CURRENT_LIST_DIR}/fake_codex_app_server.cpp)
    target_link_libraries(fake_codex_app_server PRIVATE Qt6::Core Qt6::Network Qt6::WebSockets
                          nlohmann_json::nlohmann_json)
endif()
