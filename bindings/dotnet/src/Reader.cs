// The idiomatic face of the library: a reader object per connection, methods
// that take and give .NET types, failures as ReaderException.  Every call
// goes to the C interface of the reader objects (uhf_rfid/reader_c.h), whose
// engine runs the inventory loop, the tag filter, the firmware update and
// the checks of the arguments; this class only converts.
using System;
using System.Collections.Concurrent;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Threading;

namespace UhfRfid
{
    /// <summary>
    /// One open connection to a reader, over TCP or a serial port.
    /// </summary>
    /// <remarks>
    /// Each Reader has an engine of its own: a process may open any number
    /// of readers and drive each from its own thread.  Calls on one Reader
    /// from several threads are serialised by the library.  While an
    /// Inventory enumeration or a background inventory runs, the reader's
    /// frames belong to it: other calls on the same Reader fail at once with
    /// ReaderException Code -100 (UHF_RFID_ERR_BUSY).
    /// </remarks>
    public sealed class Reader : IDisposable
    {
        readonly ReaderHandle handle;
        volatile bool disposed;
        // The background inventory and its callbacks, kept alive while the
        // library holds them.
        readonly object backgroundGate = new object();
        Background background;

        Reader(ReaderHandle handle)
        {
            this.handle = handle;
        }

        /// <summary>Connects to a reader over TCP.</summary>
        /// <param name="host">an IPv4 address, or a name that resolves to one</param>
        /// <param name="port">1 to 65535</param>
        /// <param name="timeout">how long to wait for the connection</param>
        public static Reader Tcp(string host, int port, TimeSpan timeout)
        {
            if (host == null) throw new ArgumentNullException("host");
            if (port < 0 || port > 65535) throw new ArgumentOutOfRangeException("port", port, "a TCP port is 1 to 65535");
            ReaderHandle h;
            int r = ReaderNative.uhf_reader_open_tcp(out h, ReaderNative.Utf8(host), (ushort)port, Milliseconds(timeout));
            return Opened(r, h, "uhf_reader_open_tcp");
        }

        /// <summary>Opens a reader on a serial port: "COM" + number (on Linux
        /// COM1-32 are /dev/ttyS0-31, COM33-64 /dev/ttyUSB0-31 and COM65-96
        /// /dev/ttyACM0-31) or a device path (115200 baud, 8N2).</summary>
        public static Reader Serial(string portName)
        {
            if (portName == null) throw new ArgumentNullException("portName");
            ReaderHandle h;
            int r = ReaderNative.uhf_reader_open_serial(out h, ReaderNative.Utf8(portName));
            return Opened(r, h, "uhf_reader_open_serial");
        }

        static Reader Opened(int r, ReaderHandle h, string operation)
        {
            if (r != 0)
            {
                string text = ReaderNative.Text(ReaderNative.uhf_reader_last_open_error(IntPtr.Zero));
                if (h != null) h.Dispose();
                throw new ReaderException(operation, r, text);
            }
            return new Reader(h);
        }

        /// <summary>Ends a running inventory and closes the connection.  A
        /// second call does nothing.  Calls that run on other threads finish
        /// first.</summary>
        public void Dispose()
        {
            if (disposed) return;
            disposed = true;
            try
            {
                // A foreground inventory on another thread holds the handle:
                // it ends, then the handle closes.
                ReaderNative.uhf_reader_stop_inventory(handle);
            }
            catch (ObjectDisposedException)
            {
            }
            handle.Dispose();
        }

        // ---- Reader state ----

        /// <summary>The reader's information record.</summary>
        public DeviceInfo Info()
        {
            var raw = Native.UHF_RFID_DeviceInfo.New();
            Call("uhf_reader_info", h => ReaderNative.uhf_reader_info(h, out raw));
            return new DeviceInfo(raw);
        }

        /// <summary>The reader's 16-bit state word.</summary>
        public ushort State()
        {
            ushort state = 0;
            Call("uhf_reader_get_state", h => ReaderNative.uhf_reader_get_state(h, out state));
            return state;
        }

        public Temperature GetTemperature()
        {
            byte t1 = 0, t2 = 0;
            Call("uhf_reader_get_temperature", h => ReaderNative.uhf_reader_get_temperature(h, out t1, out t2));
            return new Temperature(t1, t2);
        }

        public void SetTemperature(Temperature value)
        {
            Call("uhf_reader_set_temperature", h => ReaderNative.uhf_reader_set_temperature(h, value.Temp1, value.Temp2));
        }

        public byte GetRfidType()
        {
            byte type = 0;
            Call("uhf_reader_get_rfid_type", h => ReaderNative.uhf_reader_get_rfid_type(h, out type));
            return type;
        }

        public void SetRfidType(byte type)
        {
            Call("uhf_reader_set_rfid_type", h => ReaderNative.uhf_reader_set_rfid_type(h, type));
        }

        /// <summary>Reboots the reader; the connection stays open.</summary>
        public void Reboot() { Call("uhf_reader_reboot", ReaderNative.uhf_reader_reboot); }

        /// <summary>Makes the reader keep its current settings.</summary>
        public void SaveSettings() { Call("uhf_reader_save_settings", ReaderNative.uhf_reader_save_settings); }

        /// <summary>Tells the reader to restore its settings (saved or factory ones, as the reader does).</summary>
        public void RestoreSettings() { Call("uhf_reader_restore_settings", ReaderNative.uhf_reader_restore_settings); }

        // ---- Settings ----

        public RfPower GetRfPower()
        {
            byte p1 = 0, p2 = 0;
            Call("uhf_reader_get_rf_power", h => ReaderNative.uhf_reader_get_rf_power(h, out p1, out p2));
            return new RfPower(p1, p2);
        }

        public void SetRfPower(RfPower value)
        {
            Call("uhf_reader_set_rf_power", h => ReaderNative.uhf_reader_set_rf_power(h, value.Power1, value.Power2));
        }

        public Native.UHF_RFID_FreqCfg GetFrequency()
        {
            var cfg = new Native.UHF_RFID_FreqCfg();
            Call("uhf_reader_get_freq", h => ReaderNative.uhf_reader_get_freq(h, out cfg));
            return cfg;
        }

        public void SetFrequency(Native.UHF_RFID_FreqCfg value)
        {
            Call("uhf_reader_set_freq", h => ReaderNative.uhf_reader_set_freq(h, ref value));
        }

        public byte GetAntenna()
        {
            byte antenna = 0;
            Call("uhf_reader_get_antenna", h => ReaderNative.uhf_reader_get_antenna(h, out antenna));
            return antenna;
        }

        /// <summary>Sets the antenna byte; returns the value the reader reports back.</summary>
        public byte SetAntenna(byte antenna)
        {
            byte value = 0;
            Call("uhf_reader_set_antenna", h => ReaderNative.uhf_reader_set_antenna(h, antenna, out value));
            return value;
        }

        public byte GetModu()
        {
            byte modu = 0;
            Call("uhf_reader_get_modu", h => ReaderNative.uhf_reader_get_modu(h, out modu));
            return modu;
        }

        public void SetModu(byte modu)
        {
            Call("uhf_reader_set_modu", h => ReaderNative.uhf_reader_set_modu(h, modu));
        }

        public Duty GetDuty()
        {
            byte d1 = 0;
            uint d2 = 0;
            Call("uhf_reader_get_duty", h => ReaderNative.uhf_reader_get_duty(h, out d1, out d2));
            return new Duty(d1, d2);
        }

        public void SetDuty(Duty value)
        {
            Call("uhf_reader_set_duty", h => ReaderNative.uhf_reader_set_duty(h, value.Duty1, value.Duty2));
        }

        public ushort GetSleepTime()
        {
            ushort t = 0;
            Call("uhf_reader_get_sleep_time", h => ReaderNative.uhf_reader_get_sleep_time(h, out t));
            return t;
        }

        /// <summary>Sets the sleep time and the extra byte (which has no read path).</summary>
        public void SetSleepTime(ushort sleepTime, byte extra = 0)
        {
            Call("uhf_reader_set_sleep_time", h => ReaderNative.uhf_reader_set_sleep_time(h, sleepTime, extra));
        }

        /// <summary>The reader's own network settings (not this connection's).</summary>
        public NetworkSettings GetNetwork()
        {
            uint a1 = 0, a2 = 0, a3 = 0;
            ushort port = 0;
            Call("uhf_reader_get_network", h => ReaderNative.uhf_reader_get_network(h, out a1, out a2, out a3, out port));
            return new NetworkSettings(NetworkSettings.FromValue(a1), NetworkSettings.FromValue(a2),
                                       NetworkSettings.FromValue(a3), port);
        }

        /// <summary>Writes the reader's network settings; this connection stays
        /// as it is.</summary>
        public void SetNetwork(NetworkSettings value)
        {
            if (value == null) throw new ArgumentNullException("value");
            uint a1 = NetworkSettings.ToValue(value.Address1), a2 = NetworkSettings.ToValue(value.Address2),
                 a3 = NetworkSettings.ToValue(value.Address3);
            Call("uhf_reader_set_network", h => ReaderNative.uhf_reader_set_network(h, a1, a2, a3, value.Port));
        }

        public Native.UHF_RFID_QueryCfg GetQueryConfig(byte selector)
        {
            var cfg = new Native.UHF_RFID_QueryCfg();
            Call("uhf_reader_get_query_config", h => ReaderNative.uhf_reader_get_query_config(h, selector, out cfg));
            return cfg;
        }

        public void SetQueryConfig(byte selector, Native.UHF_RFID_QueryCfg value)
        {
            Call("uhf_reader_set_query_config", h => ReaderNative.uhf_reader_set_query_config(h, selector, ref value));
        }

        public SelectOrSortConfig GetSelectOrSort(byte selector)
        {
            var raw = Native.UHF_RFID_SelectOrSortCfg.New();
            Call("uhf_reader_get_select_or_sort", h => ReaderNative.uhf_reader_get_select_or_sort(h, selector, ref raw));
            var mask = new byte[Math.Min((int)raw.maskByteCount, raw.mask.Length)];
            Array.Copy(raw.mask, mask, mask.Length);
            return new SelectOrSortConfig
            {
                Param1 = raw.selParam1, Param2 = raw.selParam2, Param3 = raw.selParam3, Param4 = raw.selParam4,
                MaskPointer = raw.maskPtr, Mask = mask,
            };
        }

        /// <summary>Writes a select/sort configuration (a mask of at most 31
        /// bytes).</summary>
        public void SetSelectOrSort(byte selector, SelectOrSortConfig value)
        {
            if (value == null) throw new ArgumentNullException("value");
            byte[] mask = value.Mask ?? new byte[0];
            var raw = Native.UHF_RFID_SelectOrSortCfg.New();
            raw.selParam1 = value.Param1;
            raw.selParam2 = value.Param2;
            raw.selParam3 = value.Param3;
            raw.selParam4 = value.Param4;
            raw.maskPtr = value.MaskPointer;
            // A mask longer than the record is refused by the library, which
            // reads its length from maskByteCount.
            raw.maskByteCount = (byte)Math.Min(mask.Length, 255);
            Array.Copy(mask, raw.mask, Math.Min(mask.Length, raw.mask.Length));
            Call("uhf_reader_set_select_or_sort", h => ReaderNative.uhf_reader_set_select_or_sort(h, selector, ref raw));
        }

        /// <summary>The Query parameters of the air interface.</summary>
        public Native.UHF_RFID_QueryPrm GetQuery(bool gb = false)
        {
            var prm = new Native.UHF_RFID_QueryPrm();
            Call("uhf_reader_get_query", h => ReaderNative.uhf_reader_get_query(h, gb ? 1 : 0, out prm));
            return prm;
        }

        public void SetQuery(Native.UHF_RFID_QueryPrm value, bool gb = false)
        {
            Call("uhf_reader_set_query", h => ReaderNative.uhf_reader_set_query(h, gb ? 1 : 0, ref value));
        }

        // ---- Inventory ----

        /// <summary>
        /// Runs the reader's continuous inventory (ISO 18000-63, or GB) for
        /// duration (zero: until the enumeration ends) and yields one TagRead
        /// per report, as they come.  The inventory starts with the first
        /// MoveNext, in the library's loop: damaged reports are skipped and
        /// counted, a silent reader is probed.  It is stopped in the reader
        /// when the enumeration ends, throws, or is disposed early (a break
        /// out of foreach); LastInventoryStats then says what it did.  An
        /// inventory that fails throws ReaderException once the reads before
        /// the failure are yielded.
        /// </summary>
        public IEnumerable<TagRead> Inventory(TimeSpan duration, bool gb = false)
        {
            ReaderNative.InventoryOptions options = InventoryOptions(duration, gb);
            var session = new Background(this, null);
            session.Start(options);
            ReaderNative.InventoryStats stats = new ReaderNative.InventoryStats();
            int code = 0;
            string text = "";
            try
            {
                foreach (TagRead t in session.Reads.GetConsumingEnumerable())
                {
                    CheckOpen();
                    yield return t;
                }
                CheckOpen();
            }
            finally
            {
                code = session.Stop(out stats, out text);
            }
            if (code != 0) throw new ReaderException("inventory", code, text);
        }

        /// <summary>
        /// The same inventory on the calling thread: onTag hears each read
        /// and returns false to end it.  Returns what the inventory did; a
        /// failure throws ReaderException (LastInventoryStats counts what came
        /// before it).  An exception of onTag ends the inventory and
        /// propagates once the reader's inventory is stopped.
        /// </summary>
        /// <param name="silenceLimit">no report for this long: the reader is
        /// asked whether it still answers and its inventory still runs
        /// (default 2 s; zero: never)</param>
        public InventoryStats Inventory(TimeSpan duration, bool gb, Func<TagRead, bool> onTag, TimeSpan? silenceLimit = null)
        {
            if (onTag == null) throw new ArgumentNullException("onTag");
            ReaderNative.InventoryOptions options = InventoryOptions(duration, gb);
            if (silenceLimit.HasValue) options.silenceLimitMs = silenceLimit.Value == TimeSpan.Zero ? 0 : Milliseconds(silenceLimit.Value);
            Exception thrown = null;
            ReaderNative.TagFn fn = (context, read) =>
            {
                try
                {
                    return onTag(ToTagRead(read)) ? 1 : 0;
                }
                catch (Exception e)
                {
                    thrown = e;
                    return 0;
                }
            };
            ReaderNative.InventoryStats raw = new ReaderNative.InventoryStats();
            int r = Invoke(h => ReaderNative.uhf_reader_inventory(h, ref options, fn, IntPtr.Zero, out raw));
            GC.KeepAlive(fn);
            var stats = new InventoryStats(raw);
            LastInventoryStats = stats;
            if (thrown != null) throw thrown;
            if (r != 0) throw Failure("uhf_reader_inventory", r);
            return stats;
        }

        /// <summary>What the last inventory did (reads, damaged reports
        /// skipped and counted, how it ended); null before the first.</summary>
        public InventoryStats LastInventoryStats { get; private set; }

        /// <summary>From any thread: a running inventory ends within about one
        /// fetch wait.</summary>
        public void StopInventory()
        {
            if (disposed) return;
            ReaderNative.uhf_reader_stop_inventory(handle);
        }

        /// <summary>Starts the inventory on a thread of the library's own;
        /// onTag runs there for each read.  One at a time; meanwhile other
        /// calls on this Reader fail with UHF_RFID_ERR_BUSY.</summary>
        public void StartBackgroundInventory(Action<TagRead> onTag, bool gb = false, TimeSpan duration = default(TimeSpan))
        {
            if (onTag == null) throw new ArgumentNullException("onTag");
            var session = new Background(this, onTag);
            session.Start(InventoryOptions(duration, gb));
        }

        /// <summary>Stops the background inventory from any thread and waits
        /// for it; returns what it did, or throws ReaderException with the
        /// failure that ended it.  From the inventory's own callback it only
        /// asks for the end and returns empty stats; a stop on another thread
        /// afterwards returns what it did.</summary>
        public InventoryStats StopBackgroundInventory()
        {
            Background session;
            lock (backgroundGate) session = background;
            if (session == null) return new InventoryStats(new ReaderNative.InventoryStats());
            ReaderNative.InventoryStats raw;
            string text;
            int code = session.Stop(out raw, out text);
            if (code != 0) throw new ReaderException("uhf_reader_stop_background_inventory", code, text);
            return new InventoryStats(raw);
        }

        static ReaderNative.InventoryOptions InventoryOptions(TimeSpan duration, bool gb)
        {
            ReaderNative.InventoryOptions o;
            ReaderNative.uhf_reader_inventory_defaults(out o);
            o.durationMs = duration == TimeSpan.Zero ? 0 : Milliseconds(duration);
            o.gb = gb ? 1 : 0;
            return o;
        }

        static TagRead ToTagRead(IntPtr read)
        {
            var r = (ReaderNative.TagRead)Marshal.PtrToStructure(read, typeof(ReaderNative.TagRead));
            var uii = new byte[r.uiiLen];
            Array.Copy(r.uii, uii, uii.Length);
            return new TagRead(uii, r.pc, r.rssi, r.antenna);
        }

        // A background inventory of the library, with a queue of its reads
        // for an enumeration or a callback of the application.
        sealed class Background
        {
            readonly Reader reader;
            readonly Action<TagRead> onTag;
            public readonly BlockingCollection<TagRead> Reads = new BlockingCollection<TagRead>();
            readonly ReaderNative.TagFn tagFn;
            readonly ReaderNative.EndFn endFn;
            bool started, stopped;

            public Background(Reader reader, Action<TagRead> onTag)
            {
                this.reader = reader;
                this.onTag = onTag;
                tagFn = (context, read) =>
                {
                    TagRead t = ToTagRead(read);
                    if (this.onTag == null)
                    {
                        Reads.Add(t);
                        return 1;
                    }
                    Background outer = inCallback;
                    inCallback = this;
                    try
                    {
                        this.onTag(t);
                    }
                    catch (Exception)
                    {
                        // The callback's own failure; the inventory goes on.
                    }
                    finally
                    {
                        inCallback = outer;
                    }
                    return 1;
                };
                endFn = (context, result, stats) => Reads.CompleteAdding();
            }

            public void Start(ReaderNative.InventoryOptions options)
            {
                lock (reader.backgroundGate)
                {
                    int r = reader.Invoke(h => ReaderNative.uhf_reader_start_background_inventory(h, ref options, tagFn, endFn, IntPtr.Zero));
                    if (r != 0) throw reader.Failure("uhf_reader_start_background_inventory", r);
                    started = true;
                    reader.background = this;
                }
            }

            // The session whose callback runs on this thread.
            [ThreadStatic] static Background inCallback;

            // Stops and waits for the library's thread (the callbacks stay
            // alive until then); returns the code that ended it.  From the
            // callback itself, whose thread cannot be waited for there, it
            // only asks for the end (empty stats): the session stays, so
            // that a stop afterwards waits for the thread and tells what
            // the inventory did, and the callbacks stay alive until then.
            public int Stop(out ReaderNative.InventoryStats stats, out string text)
            {
                stats = new ReaderNative.InventoryStats();
                text = "";
                if (inCallback == this)
                {
                    ReaderNative.uhf_reader_stop_inventory(reader.handle);
                    return 0;
                }
                lock (reader.backgroundGate)
                {
                    if (stopped || !started) return 0;
                    stopped = true;
                    if (reader.background == this) reader.background = null;
                }
                int code = 0;
                bool added = false;
                try
                {
                    reader.handle.DangerousAddRef(ref added);
                    code = ReaderNative.uhf_reader_stop_background_inventory(reader.handle, out stats);
                    if (code != 0) text = ReaderNative.Text(ReaderNative.uhf_reader_last_error(reader.handle));
                }
                catch (ObjectDisposedException)
                {
                    // Closed: the close stopped it.
                }
                finally
                {
                    if (added) reader.handle.DangerousRelease();
                }
                GC.KeepAlive(tagFn);
                GC.KeepAlive(endFn);
                reader.LastInventoryStats = new InventoryStats(stats);
                return code;
            }
        }

        // ---- Tag access ----

        /// <summary>Reads wordCount words from every tag in the field, or from
        /// the one that access.Uii names.  One report per tag that answered;
        /// by UII, the tag's error throws ReaderException with its
        /// UHF_RFID_ERR_TAG_* code, and no answer UHF_RFID_ERR_TIMEOUT.</summary>
        public IList<TagReport> ReadTag(MemoryBank bank, int wordPtr, int wordCount, TagAccess access = null)
        {
            access = access ?? new TagAccess();
            ushort ptr = Word(wordPtr, "wordPtr");
            byte count = (byte)Math.Max(0, Math.Min(255, wordCount));
            if (count != wordCount) throw new ArgumentOutOfRangeException("wordCount", wordCount, "0 to 255 words");
            return Reports(access, "uhf_reader_read_tag",
                           (h, a, fn) => ReaderNative.uhf_reader_read_tag(h, ref a, (byte)bank, ptr, count, fn, null, IntPtr.Zero));
        }

        /// <summary>Writes data (whole 16-bit words, at most 123) to every tag in
        /// the field, or the one that access.Uii names.</summary>
        public IList<TagReport> WriteTag(MemoryBank bank, int wordPtr, byte[] data, TagAccess access = null)
        {
            if (data == null) throw new ArgumentNullException("data");
            access = access ?? new TagAccess();
            ushort ptr = Word(wordPtr, "wordPtr");
            return Reports(access, "uhf_reader_write_tag",
                           (h, a, fn) => ReaderNative.uhf_reader_write_tag(h, ref a, (byte)bank, ptr, data, (UIntPtr)data.Length, fn, null, IntPtr.Zero));
        }

        /// <summary>Locks or unlocks tag memory; the parameters are the reader's
        /// encoding (ISO sends the first two).</summary>
        public IList<TagReport> LockTag(byte lockParam1, byte lockParam2, byte lockParam3 = 0, TagAccess access = null)
        {
            access = access ?? new TagAccess();
            return Reports(access, "uhf_reader_lock_tag",
                           (h, a, fn) => ReaderNative.uhf_reader_lock_tag(h, ref a, lockParam1, lockParam2, lockParam3, fn, null, IntPtr.Zero));
        }

        /// <summary>Kills the tags whose kill password is killPassword (permanent).</summary>
        public IList<TagReport> KillTag(Password killPassword, TagAccess access = null)
        {
            if (killPassword == null) throw new ArgumentNullException("killPassword");
            access = access ?? new TagAccess();
            byte[] pwd = killPassword.Bytes;
            return Reports(access, "uhf_reader_kill_tag",
                           (h, a, fn) => ReaderNative.uhf_reader_kill_tag(h, ref a, pwd, fn, null, IntPtr.Zero));
        }

        /// <summary>The GB erase: erases wordCount words of every tag in the
        /// field, or the one that access.Uii names (access.Gb is implied).</summary>
        public IList<TagReport> EraseTag(MemoryBank bank, int wordPtr, int wordCount, TagAccess access = null)
        {
            access = access ?? new TagAccess();
            access.Gb = true;
            ushort ptr = Word(wordPtr, "wordPtr");
            byte count = (byte)Math.Max(0, Math.Min(255, wordCount));
            if (count != wordCount) throw new ArgumentOutOfRangeException("wordCount", wordCount, "0 to 255 words");
            return Reports(access, "uhf_reader_erase_tag",
                           (h, a, fn) => ReaderNative.uhf_reader_erase_tag(h, ref a, (byte)bank, ptr, count, fn, null, IntPtr.Zero));
        }

        /// <summary>The ISO block write, on the first tag that answers (narrow
        /// it with access.Uii).  Returns the reader's count of words written; a
        /// tag error throws ReaderException with its UHF_RFID_ERR_TAG_* code.</summary>
        public int BlockWrite(MemoryBank bank, int wordPtr, byte[] data, TagAccess access = null)
        {
            if (data == null) throw new ArgumentNullException("data");
            access = access ?? new TagAccess();
            ushort ptr = Word(wordPtr, "wordPtr");
            ReaderNative.Access a = ToAccess(access);
            ushort count = 0;
            Call("uhf_reader_block_write",
                 h => ReaderNative.uhf_reader_block_write(h, ref a, (byte)bank, ptr, data, (UIntPtr)data.Length, out count, null, IntPtr.Zero));
            return count;
        }

        /// <summary>The ISO block erase, on the first tag that answers.  Returns
        /// the reader's count of words erased.</summary>
        public int BlockErase(MemoryBank bank, int wordPtr, int wordCount, TagAccess access = null)
        {
            access = access ?? new TagAccess();
            ushort ptr = Word(wordPtr, "wordPtr");
            ushort words = Word(wordCount, "wordCount");
            ReaderNative.Access a = ToAccess(access);
            ushort count = 0;
            Call("uhf_reader_block_erase",
                 h => ReaderNative.uhf_reader_block_erase(h, ref a, (byte)bank, ptr, words, out count, null, IntPtr.Zero));
            return count;
        }

        delegate int AccessCall(ReaderHandle h, ReaderNative.Access access, ReaderNative.ReportFn onReport);

        IList<TagReport> Reports(TagAccess access, string operation, AccessCall call)
        {
            ReaderNative.Access a = ToAccess(access);
            var reports = new List<TagReport>();
            ReaderNative.ReportFn fn = (context, report) =>
            {
                var r = (ReaderNative.TagReport)Marshal.PtrToStructure(report, typeof(ReaderNative.TagReport));
                var uii = new byte[r.uiiLen];
                Array.Copy(r.uii, uii, uii.Length);
                var data = new byte[r.dataLen];
                Array.Copy(r.data, data, data.Length);
                reports.Add(new TagReport(r.bytes, uii, data, access.Gb ? (byte)0x00 : (byte)0xFF));
            };
            Call(operation, h => call(h, a, fn));
            GC.KeepAlive(fn);
            return reports;
        }

        static ReaderNative.Access ToAccess(TagAccess access)
        {
            if (access.Password == null) throw new ArgumentNullException("access.Password");
            var a = new ReaderNative.Access
            {
                gb = access.Gb ? 1 : 0,
                option = access.Option,
                password = (byte[])access.Password.Bytes.Clone(),
                uii = new byte[31],
                waitMs = Milliseconds(access.Wait),
            };
            if (access.Uii != null)
            {
                // The record holds 1 to 31 bytes; its length 0 means every tag.
                if (access.Uii.Length == 0 || access.Uii.Length > 31)
                    throw new ArgumentException("a UII filter is 1 to 31 bytes", "access");
                a.uiiLen = (byte)access.Uii.Length;
                Array.Copy(access.Uii, a.uii, access.Uii.Length);
            }
            return a;
        }

        // ---- Firmware update ----

        /// <summary>
        /// Carries a firmware image to the reader, with the library's update:
        /// the start sub-command, the reader's "C", the image as XMODEM-style
        /// blocks, the end of transfer, then the reader's reports.  progress
        /// hears of every acknowledged block.  A failure of any step throws
        /// ReaderException; a reader that refuses the start or cannot write the
        /// image throws one with its status as a positive Code.
        /// </summary>
        public FirmwareUpdateResult UpdateFirmware(byte[] image, IProgress<FirmwareProgress> progress = null,
                                                   FirmwareUpdateOptions options = null)
        {
            if (image == null) throw new ArgumentNullException("image");
            options = options ?? new FirmwareUpdateOptions();
            ReaderNative.FirmwareOptions o;
            ReaderNative.uhf_reader_firmware_defaults(out o);
            o.startAction = options.StartAction;
            o.startData = new byte[254];
            if (options.StartData != null)
            {
                if (options.StartData.Length > 254) throw new ArgumentException("the start sub-command carries at most 254 bytes");
                o.startDataSet = 1;
                o.startDataLen = (byte)options.StartData.Length;
                Array.Copy(options.StartData, o.startData, options.StartData.Length);
            }
            o.checksum = options.Checksum ? (byte)1 : (byte)0;
            o.blockSize = (ushort)Math.Max(0, Math.Min(65535, options.BlockSize));
            o.startTimeoutMs = Milliseconds(options.StartTimeout);
            o.blockTimeoutMs = Milliseconds(options.BlockTimeout);
            o.reportTimeoutMs = Milliseconds(options.ReportTimeout);
            o.retries = (uint)Math.Max(0, options.Retries);
            ReaderNative.ProgressFn fn = (context, p) =>
            {
                if (progress == null) return;
                var v = (ReaderNative.FirmwareProgress)Marshal.PtrToStructure(p, typeof(ReaderNative.FirmwareProgress));
                progress.Report(new FirmwareProgress((int)v.blocksDone, (int)v.blocksTotal));
            };
            ReaderNative.FirmwareResult result = new ReaderNative.FirmwareResult();
            Call("uhf_reader_update_firmware",
                 h => ReaderNative.uhf_reader_update_firmware(h, image, (UIntPtr)image.Length, ref o, fn, IntPtr.Zero, out result));
            GC.KeepAlive(fn);
            return new FirmwareUpdateResult((int)result.blocks, (int)result.retries, (int)result.bytes, (int)result.reports);
        }

        // ---- Log and sensitivity test ----

        /// <summary>Sets how many bytes of log the reader sends.</summary>
        public void SetLogLength(ushort length)
        {
            Call("uhf_reader_set_log_length", h => ReaderNative.uhf_reader_set_log_length(h, length));
        }

        /// <summary>Asks the reader for its log and collects the frames until
        /// none comes for frameTimeout (default 500 ms).</summary>
        public byte[] ReadLog(TimeSpan? frameTimeout = null)
        {
            uint wait = Milliseconds(frameTimeout ?? TimeSpan.FromMilliseconds(500));
            var buffer = new byte[65536];
            UIntPtr length = UIntPtr.Zero;
            Call("uhf_reader_read_log", h => ReaderNative.uhf_reader_read_log(h, wait, buffer, (UIntPtr)buffer.Length, out length));
            var log = new byte[(int)length.ToUInt32()];
            Array.Copy(buffer, log, log.Length);
            return log;
        }

        /// <summary>Runs the reader's sensitivity test; the library writes the
        /// data of its frames to the file at path (created, or emptied), which
        /// may name any file the platform can (a path holding a zero
        /// character is refused with ArgumentException).  Each frame must
        /// come within frameTimeout (default 2 s).</summary>
        public void SensitivityTest(string path, byte mode = 0, uint parameter = 0, TimeSpan? frameTimeout = null)
        {
            if (path == null) throw new ArgumentNullException("path");
            // The library's path ends at its first zero: one inside would
            // name another file than this one.
            if (path.IndexOf('\0') >= 0) throw new ArgumentException("the path holds a zero character", "path");
            uint ms = Milliseconds(frameTimeout ?? TimeSpan.FromSeconds(2));
            byte[] utf8 = ReaderNative.Utf8(path);
            Call("uhf_reader_test_sensitivity", h => ReaderNative.uhf_reader_test_sensitivity(h, mode, parameter, ms, utf8));
        }

        // ---- Helpers ----

        void CheckOpen()
        {
            if (disposed) throw new ObjectDisposedException("Reader");
        }

        // One call of the library on this reader's handle; the handle stays
        // valid for the call's length even if another thread disposes.
        int Invoke(Func<ReaderHandle, int> call)
        {
            CheckOpen();
            try
            {
                return call(handle);
            }
            catch (ObjectDisposedException)
            {
                throw new ObjectDisposedException("Reader");
            }
        }

        void Call(string operation, Func<ReaderHandle, int> call)
        {
            int r = Invoke(call);
            if (r != 0) throw Failure(operation, r);
        }

        ReaderException Failure(string operation, int code)
        {
            string text = "";
            try
            {
                text = ReaderNative.Text(ReaderNative.uhf_reader_last_error(handle));
            }
            catch (ObjectDisposedException)
            {
            }
            return new ReaderException(operation, code, text);
        }

        // A TimeSpan as whole milliseconds, rounded up; what does not fit is
        // passed on as the nearest value, for the library to refuse.
        static uint Milliseconds(TimeSpan t)
        {
            double ms = Math.Ceiling(t.TotalMilliseconds);
            if (ms <= 0) return 0;
            if (ms >= uint.MaxValue) return uint.MaxValue;
            return (uint)ms;
        }

        static ushort Word(int value, string name)
        {
            if (value < 0 || value > 65535) throw new ArgumentOutOfRangeException(name, value, "0 to 65535");
            return (ushort)value;
        }
    }
}
