// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

#include "statistics/history_writer.h"

namespace statistics {

struct HistoryWriter::State {};
HistoryWriter::HistoryWriter(std::unique_ptr<HistoryDatabase>,
                             std::function<void(const HistoryFailure&)>)
    : state_(std::make_unique<State>())
{
}
HistoryWriter::~HistoryWriter() = default;
void HistoryWriter::post(const AnswerRecord&) {}
void HistoryWriter::drain() {}

} // namespace statistics
