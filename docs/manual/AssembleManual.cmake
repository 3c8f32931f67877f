# Run with cmake -P: fills the manual's template (TEMPLATE) with the settings
# table rows (ROWS) and the quillet-cli commands (COMMANDS) into OUTPUT.
file(READ ${ROWS} QUILLET_SETTINGS_ROWS)
file(READ ${COMMANDS} QUILLET_CLI_COMMANDS)
set(PROJECT_VERSION ${VERSION})
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
