<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>Quenmark</name>
    <message>
        <source> 等待限流</source>
        <translation> waiting for the rate limit</translation>
    </message>
    <message>
        <source>%1 条/秒，剩余 %2</source>
        <translation>%1 links/s, %2 left</translation>
    </message>
    <message>
        <source>API 密钥</source>
        <translation>API key</translation>
    </message>
    <message>
        <source>Quenmark [处理中]</source>
        <translation>Quenmark [working]</translation>
    </message>
    <message>
        <source>] 复制成功</source>
        <translation>] copied</translation>
    </message>
    <message>
        <source>·Qt ·libcurl ·OpenSSL ·glibc ·思源黑体</source>
        <translation>·Qt ·libcurl ·OpenSSL ·glibc ·Source Han Sans</translation>
    </message>
    <message>
        <source>·以及提供短网址服务的网站们</source>
        <translation>·and the sites that offer link shortening</translation>
    </message>
    <message>
        <source>一键缩短</source>
        <translation>Shorten</translation>
    </message>
    <message>
        <source>不能含换行等控制字符</source>
        <translation>No line breaks or other control characters</translation>
    </message>
    <message>
        <source>导入时跳过空行和重复的链接：去掉首尾空格后与框中某行或文件中前面某行完全相同</source>
        <translation>Skip blank lines and duplicate links when importing: lines that, blanks trimmed, are the same as a line of the box or an earlier line of the file</translation>
    </message>
    <message>
        <source>作者：Quenmark 项目组</source>
        <translation>By the Quenmark authors</translation>
    </message>
    <message>
        <source>使用延迟</source>
        <translation>Delay</translation>
    </message>
    <message>
        <source>使用须知</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>保存(&amp;S)</source>
        <translation>&amp;Save</translation>
    </message>
    <message>
        <source>保存到 </source>
        <translation>Saved to </translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>全部复制</source>
        <translation>Copy all</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>内存不足，操作已停止。</source>
        <translation>Out of memory; the operation stopped.</translation>
    </message>
    <message>
        <source>内置</source>
        <translation>Built-in</translation>
    </message>
    <message>
        <source>内置 (在文件中编辑)</source>
        <translation>Built-in (edited in the file)</translation>
    </message>
    <message>
        <source>单选框上的名称</source>
        <translation>Name on the button</translation>
    </message>
    <message>
        <source>双击以复制文本 [</source>
        <translation>Double-click to copy [</translation>
    </message>
    <message>
        <source>双击以复制文本(转换失败问题可截图本窗口反馈)</source>
        <translation>Double-click to copy (for failed links, send a screenshot of this window)</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>取自环境变量 %1；改写后存入文件</source>
        <translation>Taken from the variable %1; a new value is saved in the file</translation>
    </message>
    <message>
        <source>同时发出的请求数，1 到 16</source>
        <translation>Requests at once, 1 to 16</translation>
    </message>
    <message>
        <source>名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>如果有转换失败的问题，也可以截图指定复制的窗口反馈给开发者</source>
        <translation>For failed links, you may send a screenshot of the pairing window to the developers</translation>
    </message>
    <message>
        <source>完成：成功 %1</source>
        <translation>Done: %1 shortened</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>密钥</source>
        <translation>Key</translation>
    </message>
    <message>
        <source>导入</source>
        <translation>Import</translation>
    </message>
    <message>
        <source>导入过滤</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>导出失败：</source>
        <translation>Export failed: </translation>
    </message>
    <message>
        <source>导出结果</source>
        <translation>Export results</translation>
    </message>
    <message>
        <source>导出结果(&amp;E)…</source>
        <translation>&amp;Export results…</translation>
    </message>
    <message>
        <source>历史记录本次关闭：%1</source>
        <translation>The history is off for this run: %1</translation>
    </message>
    <message>
        <source>历史记录已停止写入：%1</source>
        <translation>The history stopped recording: %1</translation>
    </message>
    <message>
        <source>已停止：成功 %1</source>
        <translation>Stopped: %1 shortened</translation>
    </message>
    <message numerus="yes">
        <source>已复制 %n 行</source>
        <translation>
            <numerusform>%n line copied</numerusform>
            <numerusform>%n lines copied</numerusform>
        </translation>
    </message>
    <message>
        <source>并发</source>
        <translation>Parallel</translation>
    </message>
    <message>
        <source>恢复内置</source>
        <translation>Built-in again</translation>
    </message>
    <message>
        <source>所取的环境变量未设置</source>
        <translation>The variable it is taken from is not set</translation>
    </message>
    <message>
        <source>所有文件 (*.*)</source>
        <translation>All files (*.*)</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>批量导入请一行一条</source>
        <translation>Import a file with one link a line</translation>
    </message>
    <message>
        <source>指定复制</source>
        <translation>Copy pairs</translation>
    </message>
    <message>
        <source>按窗口中现在的设置缩短 </source>
        <translation>Shorten with the settings as they stand </translation>
    </message>
    <message>
        <source>操作因未知错误已停止。</source>
        <translation>The operation stopped after an unknown error.</translation>
    </message>
    <message>
        <source>操作因错误已停止：</source>
        <translation>The operation stopped after an error: </translation>
    </message>
    <message>
        <source>文件中有过长的行，未导入</source>
        <translation>A line is too long; nothing imported</translation>
    </message>
    <message>
        <source>文件超过 64 MB，未导入</source>
        <translation>Over 64 MB; nothing imported</translation>
    </message>
    <message>
        <source>无法保存：</source>
        <translation>Cannot save: </translation>
    </message>
    <message>
        <source>显示</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>有 %1 处是重复的，已帮您过滤</source>
        <translation>%1 duplicates skipped</translation>
    </message>
    <message>
        <source>服务文件 %1 中第 %2 个服务有误，已改用内置服务。请在 服务设置 中改正。</source>
        <translation>Service %2 of the services file %1 is wrong; the built-in services are in use. Correct it in Services.</translation>
    </message>
    <message>
        <source>服务文件 %1 无法使用，已改用内置服务。</source>
        <translation>The services file %1 cannot be used; the built-in services are in use.</translation>
    </message>
    <message>
        <source>服务文件有误，改正之前不能在这里保存：
</source>
        <translation>The services file has a problem; fix it before saving here:
</translation>
    </message>
    <message>
        <source>服务设置</source>
        <translation>Services</translation>
    </message>
    <message>
        <source>服务设置 (Ctrl+,)</source>
        <translation>Services (Ctrl+,)</translation>
    </message>
    <message>
        <source>服务设置(&amp;S)…</source>
        <translation>&amp;Services…</translation>
    </message>
    <message>
        <source>模板 (在文件中编辑)</source>
        <translation>Template (edited in the file)</translation>
    </message>
    <message>
        <source>此行有误：</source>
        <translation>This row is wrong: </translation>
    </message>
    <message>
        <source>测试(&amp;T)</source>
        <translation>&amp;Test</translation>
    </message>
    <message>
        <source>添加1s的请求延迟，以防止请求太快</source>
        <translation>Wait 1 s between requests, so as not to ask too fast</translation>
    </message>
    <message>
        <source>清空短链接（在框内按 Ctrl+Z 可恢复）</source>
        <translation>Clear the short links (Ctrl+Z in the box brings them back)</translation>
    </message>
    <message>
        <source>清空结果(&amp;L)</source>
        <translation>C&amp;lear the results</translation>
    </message>
    <message>
        <source>清空长链接（在框内按 Ctrl+Z 可恢复）</source>
        <translation>Clear the long links (Ctrl+Z in the box brings them back)</translation>
    </message>
    <message>
        <source>版本 %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>特别鸣谢：</source>
        <translation>Thanks to:</translation>
    </message>
    <message>
        <source>签名</source>
        <translation>Signature</translation>
    </message>
    <message>
        <source>类型</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>纯文本</source>
        <translation>Plain text</translation>
    </message>
    <message>
        <source>被缩短的链接</source>
        <translation>Short links</translation>
    </message>
    <message>
        <source>设置…</source>
        <translation>Settings…</translation>
    </message>
    <message>
        <source>请保持 长链 行数与 短链 行数一致
长链接 %1 行，短链接 %2 行</source>
        <translation>The two boxes must hold as many lines
Long links: %1 lines, short links: %2 lines</translation>
    </message>
    <message>
        <source>本软件按 MIT 许可证发布，可免费使用，工作和商业用途也可以；请勿用于任何非法用途（包括但不限于用它传播非法链接）</source>
        <translation>Free under the MIT licence, at work too; never for anything illegal, such as spreading illegal links</translation>
    </message>
    <message>
        <source>请填写 API 密钥</source>
        <translation>Enter the API key</translation>
    </message>
    <message>
        <source>请填写名称</source>
        <translation>Enter a name</translation>
    </message>
    <message>
        <source>请填写密码</source>
        <translation>Enter the password</translation>
    </message>
    <message>
        <source>请填写签名</source>
        <translation>Enter the signature</translation>
    </message>
    <message>
        <source>请改正标出的问题；尚未保存。</source>
        <translation>Fix the problems marked; nothing is saved yet.</translation>
    </message>
    <message>
        <source>返回纯文本短链接的地址，{url} 处填入长链接</source>
        <translation>An address that answers with the short link as plain text; {url} stands for the long link</translation>
    </message>
    <message>
        <source>选择域名</source>
        <translation>Service</translation>
    </message>
    <message>
        <source>重试失败的链接(&amp;R)</source>
        <translation>&amp;Retry the failed links</translation>
    </message>
    <message>
        <source>长链接</source>
        <translation>Long links</translation>
    </message>
    <message>
        <source>须为 1 到 16</source>
        <translation>1 to 16</translation>
    </message>
    <message>
        <source>须为 http:// 或 https:// 开头的地址</source>
        <translation>An address starting with http:// or https://</translation>
    </message>
    <message>
        <source>须为含 {url} 的 http(s):// 地址</source>
        <translation>An http(s):// address holding {url}</translation>
    </message>
    <message>
        <source>（不保存）</source>
        <translation> (nothing is saved)</translation>
    </message>
    <message>
        <source>，失败 %1</source>
        <translation>, %1 failed</translation>
    </message>
    <message>
        <source>，未处理 %1</source>
        <translation>, %1 not processed</translation>
    </message>
    <message>
        <source>成功（历史）</source>
        <translation>succeeded (history)</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>succeeded</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>failed</translation>
    </message>
    <message>
        <source>未处理</source>
        <translation>not processed</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>服务</source>
        <translation>Service</translation>
    </message>
    <message>
        <source>短链接</source>
        <translation>Short link</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>历史记录</source>
        <translation>History</translation>
    </message>
    <message>
        <source>查找链接的一部分</source>
        <translation>Find a piece of a link</translation>
    </message>
    <message>
        <source>载入到窗口</source>
        <translation>Load into window</translation>
    </message>
    <message>
        <source>把所选行那一批的长链接放回长链接框</source>
        <translation>Put the long links of the selected row's batch back into the long-link box</translation>
    </message>
    <message>
        <source>导出…</source>
        <translation>Export…</translation>
    </message>
    <message>
        <source>把所选行（未选时为列出的全部）导出为 CSV</source>
        <translation>Export the selected rows (all listed ones when none is selected) as CSV</translation>
    </message>
    <message>
        <source>删除所选</source>
        <translation>Delete selected</translation>
    </message>
    <message>
        <source>清空历史…</source>
        <translation>Clear history…</translation>
    </message>
    <message>
        <source>正在读取…</source>
        <translation>Reading…</translation>
    </message>
    <message>
        <source>历史记录是空的。</source>
        <translation>The history is empty.</translation>
    </message>
    <message>
        <source>共 %1 条记录</source>
        <translation>%1 records</translation>
    </message>
    <message>
        <source>找到至少 %1 条</source>
        <translation>At least %1 found</translation>
    </message>
    <message>
        <source>找到 %1 条</source>
        <translation>%1 found</translation>
    </message>
    <message>
        <source>无法读取历史记录：</source>
        <translation>Cannot read the history: </translation>
    </message>
    <message>
        <source>还没有保存任何历史记录。</source>
        <translation>Nothing has been kept in the history yet.</translation>
    </message>
    <message>
        <source>导出历史记录</source>
        <translation>Export history</translation>
    </message>
    <message>
        <source>正在导出…</source>
        <translation>Exporting…</translation>
    </message>
    <message>
        <source>已导出 %1 条</source>
        <translation>Exported %1 records</translation>
    </message>
    <message>
        <source>正在缩短或导入，结束后再载入。</source>
        <translation>Shortening or importing: load once it has ended.</translation>
    </message>
    <message>
        <source>长链接框中已有内容。要换成这一批的 %1 条链接吗？</source>
        <translation>The long-link box is not empty. Replace its text with this batch's %1 links?</translation>
    </message>
    <message>
        <source>已载入 %1 条链接</source>
        <translation>Loaded %1 links</translation>
    </message>
    <message>
        <source>已删除 %1 条</source>
        <translation>Deleted %1 records</translation>
    </message>
    <message>
        <source>删除失败：</source>
        <translation>Deleting failed: </translation>
    </message>
    <message>
        <source>清空全部历史记录？此操作不能撤销。</source>
        <translation>Clear the whole history? This cannot be undone.</translation>
    </message>
    <message>
        <source>历史记录已清空。</source>
        <translation>The history has been cleared.</translation>
    </message>
    <message>
        <source>清空失败：</source>
        <translation>Clearing failed: </translation>
    </message>
    <message>
        <source>历史记录(&amp;H)…</source>
        <translation>&amp;History…</translation>
    </message>
    <message>
        <source>（其中 %1 条来自历史）</source>
        <translation> (%1 of them from the history)</translation>
    </message>
    <message>
        <source>复用历史</source>
        <translation>Reuse history</translation>
    </message>
    <message>
        <source>已用此行缩短过的链接直接取历史记录中的短链接，不再请求服务</source>
        <translation>A link this row shortened before gets its short link from the history, without asking the service</translation>
    </message>
    <message>
        <source>内置服务总是复用历史记录；选用其他类型后可关闭</source>
        <translation>A built-in service always reuses the history; choose another type to turn it off</translation>
    </message>
    <message>
        <source>保存历史记录</source>
        <translation>Keep a history</translation>
    </message>
    <message>
        <source>每批的结果都存入历史记录（Ctrl+H 查看），复用历史的行不再重复请求</source>
        <translation>Every batch's results go into the history (Ctrl+H shows it); rows that reuse it do not ask twice</translation>
    </message>
    <message>
        <source>保留</source>
        <translation>Keep for</translation>
    </message>
    <message>
        <source>30 天</source>
        <translation>30 days</translation>
    </message>
    <message>
        <source>1 年</source>
        <translation>1 year</translation>
    </message>
    <message>
        <source>永久</source>
        <translation>Ever</translation>
    </message>
    <message>
        <source>%1 天</source>
        <translation>%1 days</translation>
    </message>
    <message>
        <source>正在缩短链接。要停止这一批并关闭窗口吗？</source>
        <translation>Links are being shortened. Stop this batch and close the window?</translation>
    </message>
    <message>
        <source>未处理的链接会记入历史记录。</source>
        <translation>The links not processed are kept in the history.</translation>
    </message>
    <message>
        <source>停止并关闭</source>
        <translation>Stop and close</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>服务没有及时回应</source>
        <translation>the service did not answer in time</translation>
    </message>
    <message>
        <source>找不到服务的主机</source>
        <translation>the service's host was not found</translation>
    </message>
    <message>
        <source>无法连接到服务</source>
        <translation>could not connect to the service</translation>
    </message>
    <message>
        <source>安全连接失败</source>
        <translation>the secure connection failed</translation>
    </message>
    <message>
        <source>服务的回答过大</source>
        <translation>the service's answer was too large</translation>
    </message>
    <message>
        <source>已中止</source>
        <translation>stopped</translation>
    </message>
    <message>
        <source>服务转向了不跟随的地址</source>
        <translation>the service redirected where it is not followed</translation>
    </message>
    <message>
        <source>连接中断或回答无法读懂</source>
        <translation>the exchange broke off or made no sense</translation>
    </message>
    <message>
        <source>服务要求放慢，等待后仍未成功</source>
        <translation>rate limited by the service, still after waiting</translation>
    </message>
    <message>
        <source>不是可以发送的链接</source>
        <translation>not a link that can be sent</translation>
    </message>
    <message>
        <source>服务拒绝了请求（密钥或权限）</source>
        <translation>the service refused the request (key or permission)</translation>
    </message>
    <message>
        <source>服务出错</source>
        <translation>the service had an error</translation>
    </message>
    <message>
        <source>服务没有给出短链接</source>
        <translation>the service gave no short link</translation>
    </message>
    <message>
        <source>其他错误</source>
        <translation>another failure</translation>
    </message>
    <message>
        <source>（%1 条：%2）</source>
        <translation> (%1: %2)</translation>
    </message>
    <message>
        <source>第 %1 个服务（%2）拒绝了密钥，其余链接未发送：%3
请在 服务设置 中检查这一行的密钥。</source>
        <translation>Service %1 (%2) refused its key; the other links were not sent: %3
Check this row's key in Services.</translation>
    </message>
    <message>
        <source>内置服务的短链接只能在本机打开（经本机的本地服务器）；要分享给别人，请在 服务设置 中换用自己的服务。</source>
        <translation>A built-in service's short links open only on this computer (through its local server); to share links, set up a service of your own in Services.</translation>
    </message>
    <message>
        <source>这一批的 %1 条链接都没有缩短：%2。
请在 服务设置 中检查第 %3 个服务（%4），或换用另一个服务。</source>
        <translation>None of this batch's %1 links was shortened: %2.
Check service %3 (%4) in Services, or choose another service.</translation>
    </message>
    <message>
        <source>    ← 原因：</source>
        <translation>    ← why: </translation>
    </message>
    <message>
        <source>测试中…（Esc 取消）</source>
        <translation>Testing… (Esc cancels)</translation>
    </message>
    <message>
        <source>测试失败：</source>
        <translation>Test failed: </translation>
    </message>
    <message>
        <source>测试已取消</source>
        <translation>Test cancelled</translation>
    </message>
    <message>
        <source>取消(&amp;T)</source>
        <translation>Cancel(&amp;T)</translation>
    </message>
    <message>
        <source>取消这次测试（Esc）</source>
        <translation>Cancel this test (Esc)</translation>
    </message>
    <message>
        <source>短链接只能在本机打开（经本机的本地服务器）</source>
        <translation>Its short links open only on this computer (through the local server)</translation>
    </message>
    <message>
        <source>内置服务的短链接只能在本机打开（经本机的本地服务器）；要把短链接分享给别人，请把一行的类型换成自己的服务（YOURLS、Shlink、Kutt 或纯文本）。</source>
        <translation>A built-in service's short links open only on this computer (through the local server); to share short links, change a row's type to a service of your own (YOURLS, Shlink, Kutt or plain text).</translation>
    </message>
    <message>
        <source>内置服务：短链接只能在本机打开（经本机的本地服务器）</source>
        <translation>Built in: its short links open only on this computer (through the local server)</translation>
    </message>
</context>
</TS>
