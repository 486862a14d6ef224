#pragma once

#include "ScriptedPrompter.h"
#include "TestSupport.h"

#include "app/Program.h"
#include "core/ProgramFolder.h"
#include "core/Registry.h"

#include <memory>

// One program on a test's own folder, with the scripted prompter, a registry file of its own and
// a random source that always draws 0 (so the one-in-twenty question is always due).
struct AppFixture
{
    explicit AppFixture(const TestHome &home, RandomSource random = [](int) { return 0; })
        : registry(home.file(QStringLiteral("registry/Cadenzo.conf")))
    {
        ProgramFolder::copyMissingDataFiles();
        program = std::make_unique<Program>(
            CommandLine{}, Program::Environment{prompter, registry, std::move(random), [this] { ++quits; },
                                                QStringLiteral("/usr/bin/cadenzo")});
    }

    ScriptedPrompter prompter;
    Registry registry;
    int quits = 0;
    std::unique_ptr<Program> program;
};
