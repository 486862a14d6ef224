#pragma once

struct CommandLine;

// The share node: the program without any window, under a QCoreApplication, for a server or a
// NAS that only shares. Reads the same program folder and "Cadenzo.ini", scans the share
// (progress on standard error), signs on, answers searches, serves the file server and the
// control socket, and ends on SIGTERM, SIGINT or "quit" the way Exit does. Returns the exit
// status: 2 when the profile is incomplete, 1 when the folder is in use or cannot be had.
int runShareNode(const CommandLine &commandLine, int &argc, char **argv);
