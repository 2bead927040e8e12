// Keeps kb_game a valid library while its folders add their sources.
