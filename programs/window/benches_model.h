// SPDX-License-Identifier: MIT
#pragma once

#include "benches/bench_directory.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>

#include <cstdint>
#include <vector>

namespace lecport {

// The benches of a directory as rows: a bench a row, in the order asked,
// kept as the directory changes.
class BenchesModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Name, Port, State, Decimal, Character, Binary, Hex, LastChange, Lines, kColumns };
    enum class Order { ByName, ByLastChange };
    // How long a strip of lines shows, up to now.
    static constexpr std::int64_t kStripSpan = 10'000'000'000;

    explicit BenchesModel(QObject* parent = nullptr);

    // None: no rows.
    void setDirectory(const benches::BenchDirectory* directory);
    void setOrder(Order order);
    Order order() const { return order_; }
    // New benches become rows, every row says what its bench says now, in
    // the order asked.
    void refresh(record::WallTime now);
    // Benches left the directory: the rows are made anew.
    void benchesLeft();

    const benches::Bench* benchAt(int row) const;
    // The strips' right edge, since the directory's origin.
    std::int64_t now() const { return now_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<std::size_t> sorted() const;
    // The bench's name, isolated in its own direction, and its ID beside
    // where another bench shows the same name.
    QString shownName(const benches::Bench& bench) const;

    const benches::BenchDirectory* directory_ = nullptr;
    // Row by row, the bench's place in the directory.
    std::vector<std::size_t> rows_;
    Order order_ = Order::ByName;
    std::int64_t now_ = 0;
    record::WallTime wallNow_;
};

// A bench's eight lines over the last seconds (sixteen, of two ports),
// drawn as the chronogram draws them, its hatched intervals with a tooltip
// that says why.
class StripDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit StripDelegate(const BenchesModel& model, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // A line of sixteen; of eight, twice as high.
    static constexpr int kLines = 16;
    static constexpr int kLineHeight = 3;
    static constexpr int kHeight = kLines * kLineHeight + 6;
    static constexpr int kWidth = 260;

private:
    const BenchesModel& model_;
};

} // namespace lecport
