#pragma once

class ControlCommands;
class WebSearch;

// "websearch QUERY": starts a web search as Enter in the query box does (a running one is
// aborted first); "webresults": the songs found so far, with whether the search still runs.
void addWebSearchCommands(ControlCommands &commands, WebSearch &search);
