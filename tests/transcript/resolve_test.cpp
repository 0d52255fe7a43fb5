// Saved sessions after a restart: which can still be resumed, and under which id.
#include "helpers.h"
#include "transcript/agents.h"

using namespace agents_test;
using transcript::AgentSession;

// Each agent is confirmed differently: claude by a transcript in the project folder of the saved
// working folder, grok by a session folder named after the id, codex by nothing on disk.
TEST(ResolveSavedSession, WhatCanStillBeResumed) {
    TempDir home;
    const std::string a = kIdA, b = kIdB, c = kIdC, d = kIdD;
    std::string claude = home / ".claude";
    std::string grok = home / ".grok";
    write(claude + "/projects/-w-app/" + c + ".jsonl", "{}\n");
    // b went on in d's transcript after a resume.
    write(claude + "/projects/-w-app/" + d + ".jsonl",
          "{\"session_id\":\"" + b + "\",\"sessionId\":\"" + d + "\",\"cwd\":\"/w/app\"}\n");
    // The folder "p" has no relation to the "/w" of the grok rows: the id is looked up across
    // project folders.
    fs::create_directories(grok + "/sessions/p/" + a);
    struct Case {
        const char* name;
        std::string agent, id, cwd;
        std::optional<AgentSession> answer;
    };
    // For b there is no b.jsonl, but the record in d.jsonl has b as session_id and d as sessionId,
    // so the answer carries d. The rows with a relative folder and an invalid id use codex because
    // it needs no files: only the check of the input can reject them.
    const Case cases[] = {
        {"claude transcript under its saved name", "claude", c, "/w/app", AgentSession{"claude", c}},
        {"claude resumed into another transcript", "claude", b, "/w/app", AgentSession{"claude", d}},
        {"claude without transcript or link", "claude", a, "/w/app", std::nullopt},
        {"claude in another folder", "claude", c, "/w/other", std::nullopt},
        {"codex unchecked", "codex", b, "/anywhere", AgentSession{"codex", b}},
        {"grok with its folder", "grok", a, "/w", AgentSession{"grok", a}},
        {"grok without", "grok", b, "/w", std::nullopt},
        {"relative folder", "codex", b, "w/app", std::nullopt},
        {"invalid id", "codex", b + "0", "/w", std::nullopt},
        {"capitalised agent", "Claude", c, "/w/app", std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(transcript::resolve_saved_agent_session(claude, grok, k.agent, k.id, k.cwd), k.answer);
    }
    // Without homes nothing of claude or grok is confirmed.
    EXPECT_EQ(transcript::resolve_saved_agent_session(std::nullopt, std::nullopt, "claude", c, "/w/app"),
              std::nullopt);
    // The grok folder for this id exists on disk, so only the missing home explains the empty
    // answer.
    EXPECT_EQ(transcript::resolve_saved_agent_session(std::nullopt, std::nullopt, "grok", a, "/w"),
              std::nullopt);
}
