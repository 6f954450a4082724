// SPDX-License-Identifier: MIT
#pragma once

#include "benches/bench_directory.h"
#include "benches/bench_feed.h"

#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;
class QTimer;

namespace lecport {

class BenchesModel;
class ChronogramWindow;

// "Bancs du réseau": every bench that publishes to a broker, live, a row
// each, and any of them in a chronogram of its own. The broker's address is
// typed in, or given; a broker away is said in the window, which connects
// again by itself.
class BenchesWindow final : public QWidget {
    Q_OBJECT

public:
    struct Files {
        std::optional<std::string> credentials;
        std::optional<std::string> authorities; // the CA file, for mqtts://
    };

    BenchesWindow(benches::BenchFeed::ClientMaker makeClient, Files files, QWidget* parent = nullptr);
    ~BenchesWindow() override;

    // Follows the broker at that address, forgetting the benches of the one
    // before; an address or a file refused is said in the window.
    void connectTo(const QString& url);
    void showBeside(const QWidget& main);

    const benches::BenchDirectory* directory() const { return directory_.get(); }
    BenchesModel& model() { return *model_; }
    QTableView& table() { return *table_; }
    QString statusText() const;
    QString ignoredText() const;
    // The chronogram of a bench, once it was opened.
    ChronogramWindow* chronogramOf(const std::string& id) const;
    // Opens that row's bench in a chronogram of its own.
    void openRow(int row);

private:
    void onFrame();
    void showStatus(const QString& text);
    void forget();

    benches::BenchFeed::ClientMaker makeClient_;
    Files files_;
    std::unique_ptr<benches::BenchDirectory> directory_;
    std::unique_ptr<benches::BenchFeed> feed_;
    std::map<std::string, std::unique_ptr<ChronogramWindow>> chronograms_;
    BenchesModel* model_;
    QLineEdit* address_;
    QLabel* status_;
    QLabel* ignored_;
    QComboBox* order_;
    QTableView* table_;
    QTimer* frames_;
    std::optional<QString> refusal_; // why the address typed is none
};

} // namespace lecport
