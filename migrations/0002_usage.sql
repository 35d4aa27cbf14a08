-- One row per dictation that produced text: when, how many words, how long
-- it was spoken. Numbers only, never the text or the audio, so the calendar
-- in History stays true when history is deleted, expires, or is never kept.
CREATE TABLE IF NOT EXISTS usage (
    id          TEXT PRIMARY KEY,
    created_at  TEXT NOT NULL,
    words       INTEGER NOT NULL,
    duration_ms INTEGER NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_usage_created ON usage (created_at);
