#pragma once
// The result list of a crawl window: one row per new result, at most MaxRows rows (the oldest go first).
//
// TResultInput is the receiving end the task's page analyser hands result batches to, on its own
// threads. The rows are made there (so the results are freed at once, on the producing thread) and
// handed to the main thread without waiting; one main-thread step takes every batch queued so far, so
// the main thread's work per step is bounded by the cap, however fast the results come. The list is
// updated at most every MinShowIntervalMs: a list at its cap re-lays out all its rows on every update.
#include <QAbstractTableModel>
#include <QPointer>
#include <QStringList>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "DataModule.DataCache.h"
#include "DataModule.Types.h"

class QTreeView;

// The rows and columns of the result list, plain text only.
class TResultTableModel final : public QAbstractTableModel {
  Q_OBJECT
public:
  static constexpr int MaxRows = 5000;

  explicit TResultTableModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  const QStringList& Columns() const { return FColumns; }
  void SetColumns(const QStringList& columns);
  // Appends the rows in order, then drops the oldest rows beyond MaxRows.
  void AppendRows(std::vector<QStringList> rows);
  // Replaces every row (the columns stay); only the newest MaxRows are kept.
  void SetRows(std::vector<QStringList> rows);
  const std::deque<QStringList>& Rows() const { return FRows; }

private:
  QStringList FColumns;
  std::deque<QStringList> FRows;
};

class TResultInput final : public IDataCacheInput<TDigResult>, public std::enable_shared_from_this<TResultInput> {
public:
  static constexpr qint64 MinShowIntervalMs = 100;

  // Empties grid's columns and rows, puts a TResultTableModel behind it and hides it until the first
  // result arrives (or ShowRows shows a reopened task's rows). The grid is not owned; rows that arrive after it is gone are dropped.
  static std::shared_ptr<TResultInput> Create(QTreeView* grid, const TSourceDataType& sourceDataType);

  // Any thread; never waits for the main thread. Every result is freed before it returns.
  void AddData(std::vector<std::unique_ptr<TDigResult>>&& items) override;

  // The columns of a result list whose first result is result: the item's titles, "URL", "标题", the
  // origin titles of the kind, "深度".
  static QStringList ResultColumns(const TDigResult& result, const TSourceDataType& sourceDataType);
  // The row of a result, cells in column order (its depth + 1 last); nullopt when the result has no
  // item or its URL's origin is not of the kind.
  static std::optional<QStringList> ResultRow(const TDigResult& result, const TSourceDataType& sourceDataType);

  // Main thread: shows every row handed over so far at once, whatever the redraw interval (before the
  // list is saved).
  void ShowPendingResults();

  // The columns of a task whose result items have itemTitles: the item titles, "URL", "标题", the origin
  // titles of the kind, "深度".
  static QStringList KindColumns(const std::vector<std::string>& itemTitles, const TSourceDataType& sourceDataType);
  // The rows of a reopened task: the saved rows, followed by the results of fileLines (lines of the
  // task's result file, oldest first) that no saved row holds, in file order. A row holds a result when
  // its first valueCount cells are the result's values. A row made from a file line has the origin's
  // first value only (the file keeps no other); the rest of the origin's cells stay empty.
  static std::vector<QStringList> ReopenedRows(std::vector<QStringList> savedRows, const std::vector<std::string>& fileLines,
                                               size_t valueCount, const TSourceDataType& sourceDataType);
  // Main thread: shows rows at once under columns, as the first results do: the columns stay for the
  // window's life. A row wider than the columns gets untitled columns; no rows leave the list as it is.
  void ShowRows(QStringList columns, std::vector<QStringList> rows);

  TResultTableModel* Model() const { return FModel; }
  // Main thread: every column as wide as its widest cell (of all rows, not only those in view) and its
  // title, as the current style draws them; done by itself as rows come and when the style or the font
  // changes.
  void FitColumns();
  // Whether the first result has built the columns (main thread).
  bool HeaderHadInit() const { return FHeaderHadInit; }

private:
  TResultInput(QTreeView* grid, const TSourceDataType& sourceDataType);
  // The main-thread step: shows every row queued so far, or waits for the rest of the redraw interval.
  void ShowResults();
  void DrainPending(qint64 now);
  // Takes the text widths of rows into the columns' widest (all rows again after a font change).
  void MeasureRows(const std::vector<const QStringList*>& rows);
  void MeasureAllRows();
  // Widens each column that is narrower than its widest cell or its title; exact: sets each to that.
  void ApplyColumnWidths(bool exact);

  QPointer<QTreeView> FGrid;
  QPointer<TResultTableModel> FModel;
  const TSourceDataType& FSourceDataType;
  bool FHeaderHadInit = false;
  // Per column: the widest cell text measured (pixels, without the cell's padding) and the length of the
  // longest text seen; only texts at least half that long are measured.
  std::vector<int> FTextWidths;
  std::vector<qsizetype> FTextLengths;
  QPointer<QObject> FStyleWatch;
  qint64 FLastShowMs = -1;

  std::mutex FLock; // guards the pending rows
  std::optional<QStringList> FPendingColumns;
  std::deque<QStringList> FPendingRows;
  bool FStepQueued = false;
};
