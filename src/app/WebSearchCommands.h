#pragma once

class ControlCommands;
class WebSearch;

// "websearch QUERY": starts a web search as "&Search" does; "webresults": the songs found so
// far, with whether the search still runs.
void addWebSearchCommands(ControlCommands &commands, WebSearch &search);
