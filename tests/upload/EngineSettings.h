#pragma once
// The upload engine's settings for a scripted server: passive, short pauses and waits.

#include "tests/fixtures/ScriptedFtpServer.h"
#include "upload/UploadJob.h"

inline UploadSettings EngineSettingsFor(const ScriptedFtpServer &server)
{
    UploadSettings settings;
    settings.host = server.host();
    settings.port = server.port();
    settings.user = QStringLiteral("volunteer");
    settings.password = QStringLiteral("s3cret-pw");
    settings.dataMode = UploadPolicy::DataMode::Passive;
    settings.timeoutSeconds = 10;
    settings.retryPauseMs = 50;
    return settings;
}
