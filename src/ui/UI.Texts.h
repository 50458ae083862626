#pragma once
// The program's fixed window texts, kept in one place so that each stands exactly as the user sees it.
// UTF-8 source; each is a plain C string so that both Qt and std::string callers take it as it is.

namespace UITexts {

// Result list columns.
inline constexpr const char* ColEmail = "Email";
inline constexpr const char* ColURL = "URL";
inline constexpr const char* ColTitle = "标题";
inline constexpr const char* ColDepth = "深度";

// Crawl window.
inline constexpr const char* GroupControl = "控制";
inline constexpr const char* GroupExport = "导出";
inline constexpr const char* GroupCounter = "计数器";
inline constexpr const char* ActStart = "开始";
inline constexpr const char* ActStop = "停止";
inline constexpr const char* ActExport = "导出";
inline constexpr const char* LblPageCount = "本次抓取网页数量：";
inline constexpr const char* LblErrorPageCount = "抓取失败数量：";
inline constexpr const char* LblResultCount = "获取邮件数量：";
inline constexpr const char* TabTaskInfo = "base 搜索任务";
inline constexpr const char* TabOriginalURLLog = "base Init URLs ";
inline constexpr const char* TabURLLog = "base URLs";
inline constexpr const char* TabPage = "base Page";
inline constexpr const char* TabDebug = "Base Advanced";
inline constexpr const char* CapOriginalURLCache = "OriginalURL:";
inline constexpr const char* CapURLCache = "URL:";
inline constexpr const char* CapPageCache = "Page:";
inline constexpr const char* CapDigTask = "Search Engine:";
inline constexpr const char* CapURLFilter = "URL Filter:";
inline constexpr const char* CapDownloadPage = "Download Page:";
inline constexpr const char* CapPageAnalyse = "Page Analyse:";
inline constexpr const char* GroupDownload = "Download";
inline constexpr const char* AlertCaption = "提醒";
inline constexpr const char* AlertRunning = "任务正在执行，请先停止任务。";
inline constexpr const char* AlertStopping = "任务正在停止，请稍等。";
// Shown above a task whose result file could not be opened; the task cannot start.
inline constexpr const char* TaskInUseElsewhere = "此任务正在另一个运行中的本程序里使用，这里不能启动它。请先关闭另一个程序中的这个任务。";
inline constexpr const char* TaskCannotOpen = "此任务的结果文件无法打开，任务不能启动：";
// Shown above a task whose "param.json" could not be read: the file stays as it is and the task cannot start.
inline constexpr const char* TaskParamDamaged = "此任务的参数文件 \"param.json\" 无法读取，任务不能启动，文件保持原样：";
// Follows the reason when a copy of the file was kept; the copy's place follows.
inline constexpr const char* TaskParamKeptAs = "已另存一份副本：";
// Shown above a task whose saved queue was damaged at its last 开始 (the files and faults follow): the
// files are kept aside and the task crawls again from its beginning.
inline constexpr const char* TaskQueueDamaged =
    "此任务保存的待抓取队列已损坏，已另存为 \".damaged\" 文件；任务已从头重新采集，\"Output.Dat\" 中已有的结果不会重复写入。损坏的文件：";
// Shown above a task whose saved queue was gone at its last 开始, every file of it, after it had begun (the
// files' names follow): nothing was left to keep aside, and the task crawls again from its beginning.
inline constexpr const char* TaskQueueGone =
    "此任务保存的待抓取队列不见了，无法从上次停止的地方继续；任务已从头重新采集，\"Output.Dat\" 中已有的结果不会重复写入。不见的文件：";
// Shown above a task whose saved links of the pages it downloaded were damaged at its last 开始 (the files
// and faults follow, then TaskDamagedKeptAs and the copies kept): the queue goes on as it was.
inline constexpr const char* TaskPageLinksDamaged =
    "此任务保存的已下载网页的链接记录已损坏，已另存为 \".damaged\" 文件；待抓取队列照常继续，其中一些网页可能会重新下载，不会丢失结果。损坏的文件：";
inline constexpr const char* TaskDamagedKeptAs = "。另存的文件：";
// Logged when 停止 or closing the window ended a 开始 that was still reading the task's files.
inline constexpr const char* TaskStartCancelled = "开始已取消，任务没有启动。";
// Shown above a task whose queue could not be saved at its stop; its next 开始 or 停止 tries again. The
// first while every result found is in "Output.Dat", the second while some still wait to be written.
inline constexpr const char* TaskQueueNotSaved =
    "此任务的待抓取队列未能保存，再次点击“开始”或“停止”将重新保存；已找到的结果安全地保存在 \"Output.Dat\" 中。原因：";
inline constexpr const char* TaskQueueNotSavedResultsWaiting =
    "此任务的待抓取队列未能保存，再次点击“开始”或“停止”将重新保存，退出后将丢失。原因：";
// Asked when the program closes while tasks hold a queue that could not be saved (one line per task
// between the two parts; answered Yes, the program quits and those queues are lost). The first while
// every result found is in "Output.Dat"; the second (%1: how many) while some are only in memory, each
// task's line then beginning with its own count.
inline constexpr const char* QuitUnsavedQueue = "下列任务的待抓取队列未能保存，退出后将丢失（已找到的结果安全地保存在 \"Output.Dat\" 中）：";
inline constexpr const char* QuitUnsavedQueueAsk = "不保存队列，直接退出吗？";
inline constexpr const char* QuitUnsavedQueueAndResults =
    "下列任务的待抓取队列未能保存，另有 %1 个已找到的结果还没有写入 \"Output.Dat\"，只在内存中。退出后它们都将丢失，"
    "这些结果只有重新抓取它们所在的网页才能再次找到：";
inline constexpr const char* QuitTaskResultsWaiting = "%1 个结果未写入；";
inline constexpr const char* QuitUnsavedQueueAndResultsAsk = "不保存队列和结果，直接退出吗？";
// Shown above a task while results cannot be written to its result file: while it runs, then (%1: how
// many wait) once it has stopped with its queue saved (their pages are queued again), or with its queue
// unsaved too.
inline constexpr const char* TaskResultsNotWritten =
    "结果无法写入结果文件，找到的结果暂存在内存中，可以写入时会先写入；一直无法写入时任务会自行停止：";
inline constexpr const char* TaskResultsWaiting =
    "%1 个已找到的结果还没有写入 \"Output.Dat\"，只在内存中：磁盘有空间后点击“开始”会先写入它们；"
    "退出程序后它们不在内存中了，再次“开始”时会重新抓取它们所在的网页，再找到它们。原因：";
inline constexpr const char* TaskResultsWaitingQueueNotSaved =
    "%1 个已找到的结果还没有写入 \"Output.Dat\"，只在内存中：磁盘有空间后点击“开始”或“停止”会先写入它们；"
    "退出程序后它们将丢失，只有重新抓取它们所在的网页才能再次找到。原因：";
inline constexpr const char* EngineRunning = "Digging engine: running";
inline constexpr const char* EngineStopped = "Digging engine: stopped";
inline constexpr const char* ModuleURLFilter = "URL Filter: ";
inline constexpr const char* ModuleDownloadPage = "Download Page: ";
inline constexpr const char* ModulePageAnalyse = "Page Analyse: ";
inline constexpr const char* StatusUnknown = "unknown";
inline constexpr const char* StatusStartProcessing = "start processing";
inline constexpr const char* StatusStopped = "stopped";
inline constexpr const char* TagOriginalURL = "Original URL";
inline constexpr const char* TagURL = "URL";
inline constexpr const char* TagPage = "Page";

// Told once at start when "config.json" could not be read: the settings are the defaults now; the old
// file's place follows, then the reason.
inline constexpr const char* ConfigReset = "设置文件 \"config.json\" 无法读取，所有设置已恢复为默认值。";
inline constexpr const char* ConfigResetKeptAs = "原来的设置文件已保存为：";
inline constexpr const char* ConfigResetLeftAt = "原来的设置文件保持原样：";
inline constexpr const char* ConfigResetReason = "原因：";

// The main window's status bar while a check for a new version ("更新软件") waits for its answer.
inline constexpr const char* UpdateChecking = "正在检查软件更新…";

// Settings dialog.
inline constexpr const char* ConfigCaption = "设置";
inline constexpr const char* TabURLFilter = "网址过滤";
inline constexpr const char* TabNormal = "通用";
inline constexpr const char* LblExcludeURL = "排除包含如下内容URL";
inline constexpr const char* ChkSimulateBrowserDig = "模拟浏览器抓取（抓取成功率高，速度慢）";
inline constexpr const char* ChkExtractMore = "获取更多邮件地址（将HTML标签合并后获取，可能会获得错误的网址）";
inline constexpr const char* ChkViewLogDetails = "显示日志详情（数据量大容易造成界面卡顿）";
inline constexpr const char* LblNetTimeOut = "网络超时，单位：秒。";
inline constexpr const char* BtnOK = "确定";

// About box.
inline constexpr const char* AboutCaption = "关于varaze软件";
inline constexpr const char* AboutTitle = "varaze";
inline constexpr const char* AboutVersionPrefix = "版本：Build ";
inline constexpr const char* AboutDesignVersion = "Version Beta.";
inline constexpr const char* AboutClose = "关闭";
inline constexpr const char* FlagDebug = " Debug";
inline constexpr const char* FlagLog = " Log";
inline constexpr const char* FlagCrashReporter = " El";

} // namespace UITexts
