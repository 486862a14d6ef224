#pragma once

class ControlCommands;
class WebSearch;

// "websearch QUERY": starts a web search as Enter in the query box does (a running one is
// aborted first); "webresults": the songs found so far, whether the search still runs, and the
// web downloads; "webget ROW [PATH]": saves result row ROW (1 = first) as the tab's save does,
// into PATH (a file, or a folder for the song's own name) or else the last save folder
// ("InitialDir"), else the Download folder.
void addWebSearchCommands(ControlCommands &commands, WebSearch &search);
