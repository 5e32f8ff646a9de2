// The carrier of one background job's answer (see nostrel/system/potok.h). Kept in a
// header of its own with ASCII names: moc reads it.
#pragma once

#include <QObject>
#include <any>
#include <atomic>
#include <exception>

namespace nostrel::potok_detail {

// Lives on the thread that started the job; the pool thread emits one of the
// two signals, and the queued connections deliver it on the starting thread.
class Courier : public QObject {
    Q_OBJECT
public:
    Courier();
    ~Courier() override;

    // Carriers alive right now (for tests: none once answers are delivered).
    static int living();

signals:
    void done(std::any value);
    void failed(std::exception_ptr error);
};

}  // namespace nostrel::potok_detail
