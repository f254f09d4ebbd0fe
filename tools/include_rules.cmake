# SPDX-License-Identifier: MIT
# The allowed arrows between the folders of src/: a folder may include its own headers and those of the
# folders listed for it, nothing else. Every include points down; a new folder is added here first.
set(QUORREL_FOLDERS base model hooks claude codex bridge agents remote app look mascot ui hook_sender)
set(QUORREL_ALLOWED_base "")
set(QUORREL_ALLOWED_model base)
set(QUORREL_ALLOWED_hooks base)
set(QUORREL_ALLOWED_claude base model hooks)
set(QUORREL_ALLOWED_codex base model hooks)
set(QUORREL_ALLOWED_bridge base model)
# Where the agents meet: what loops over every agent, and what turns hook requests into each agent's events.
set(QUORREL_ALLOWED_agents base model hooks claude codex bridge)
# Other machines reached through the user's own OpenSSH: hosts, ssh's processes and what runs over them.
# Setting a host up edits the agents' files there with the agents' own installers (their list).
set(QUORREL_ALLOWED_remote base model hooks agents)
set(QUORREL_ALLOWED_app base model hooks claude codex bridge agents remote)
set(QUORREL_ALLOWED_look base)
set(QUORREL_ALLOWED_mascot base model app look)
set(QUORREL_ALLOWED_ui base model app look mascot)
# The hook sender links nothing of ours: from base it takes header-only tables (the hook timeouts, the forms of
# the terminal handles it sends).
set(QUORREL_ALLOWED_hook_sender base)
# Below the desktop front end nothing may include a GUI header: the headless program runs without a display.
set(QUORREL_GUI_FREE base model hooks claude codex bridge agents remote app hook_sender)
set(QUORREL_GUI_HEADER_PATTERN
    "^(QtGui|QtWidgets|QtSvg|QtMultimedia|QtMultimediaWidgets|QtSvgWidgets)/|^Q(Widget|Painter|Image|Pixmap|Color|Icon|Font|GuiApplication|Application|Screen|Window|SvgRenderer|MediaPlayer)$")
