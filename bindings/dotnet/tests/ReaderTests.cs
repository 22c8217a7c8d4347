// The binding against the real library and the real simulator over loopback
// TCP.  Each test starts its own simulator (uhf-reader-sim --tcp 0, which
// picks a free port and prints it), so every test sees the demo tags and the
// factory settings.
//
//   mono ReaderTests.exe PATH-TO-uhf-reader-sim [TEST-NAME...]
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Net;
using System.Net.Sockets;
using System.Text;
using UhfRfid;

static class ReaderTests
{
    static string simPath;

    static int Main(string[] args)
    {
        if (args.Length < 1)
        {
            Console.Error.WriteLine("usage: ReaderTests.exe PATH-TO-uhf-reader-sim [TEST...]");
            return 2;
        }
        simPath = args[0];
        var tests = new List<KeyValuePair<string, Action>>
        {
            Test("OpenInfoAndSettingsRoundTrips", OpenInfoAndSettingsRoundTrips),
            Test("InventoryYieldsTheDemoTags", InventoryYieldsTheDemoTags),
            Test("InventoryStopsWhenTheEnumerationEnds", InventoryStopsWhenTheEnumerationEnds),
            Test("InventoriesRunOneAtATime", InventoriesRunOneAtATime),
            Test("BusyIsAnsweredAtOnce", BusyIsAnsweredAtOnce),
            Test("CallsFromSeveralThreads", CallsFromSeveralThreads),
            Test("WriteThenReadBack", WriteThenReadBack),
            Test("ErrorsCarryCodeAndName", ErrorsCarryCodeAndName),
            Test("PasswordsStayOutOfTexts", PasswordsStayOutOfTexts),
            Test("SensitivityTestWritesThroughTheUtf16Path", SensitivityTestWritesThroughTheUtf16Path),
            Test("FirmwareUpdateReportsProgress", FirmwareUpdateReportsProgress),
            Test("LogIsCollectedWhole", LogIsCollectedWhole),
            Test("ReadersOnTwoThreadsInOneProcess", ReadersOnTwoThreadsInOneProcess),
            Test("DamagedReportsAreSkippedAndCounted", DamagedReportsAreSkippedAndCounted),
            Test("BackgroundInventoryStopsFromAnotherThread", BackgroundInventoryStopsFromAnotherThread),
            Test("BackgroundInventoryStopsFromItsCallback", BackgroundInventoryStopsFromItsCallback),
            Test("CallFromAnInventoryCallbackIsRefused", CallFromAnInventoryCallbackIsRefused),
            Test("RecordsAreLaidOutAsTheHeaderSays", RecordsAreLaidOutAsTheHeaderSays),
        };
        var only = new HashSet<string>(args.Skip(1));
        int failed = 0, run = 0;
        foreach (var t in tests)
        {
            if (only.Count > 0 && !only.Contains(t.Key)) continue;
            ++run;
            var clock = Stopwatch.StartNew();
            try
            {
                t.Value();
                Console.WriteLine("PASS " + t.Key + " (" + clock.ElapsedMilliseconds + " ms)");
            }
            catch (Exception e)
            {
                ++failed;
                Console.WriteLine("FAIL " + t.Key + ": " + e);
            }
        }
        Console.WriteLine((run - failed) + " of " + run + " tests passed");
        return failed == 0 && run > 0 ? 0 : 1;
    }

    static KeyValuePair<string, Action> Test(string name, Action body)
    {
        return new KeyValuePair<string, Action>(name, body);
    }

    // ---- Fixture ----

    // One simulator process, stopped on Dispose.
    sealed class Sim : IDisposable
    {
        readonly Process process;
        public readonly int Port;

        public Sim(params string[] options)
        {
            var start = new ProcessStartInfo(simPath, "--tcp 0 " + string.Join(" ", options))
            {
                UseShellExecute = false,
                RedirectStandardOutput = true,
            };
            process = Process.Start(start);
            string line = process.StandardOutput.ReadLine();  // "tcp 127.0.0.1 PORT"
            string[] words = (line ?? "").Split(' ');
            if (words.Length != 3 || words[0] != "tcp") throw new Exception("the simulator did not start: " + line);
            Port = int.Parse(words[2]);
        }

        public Reader Open()
        {
            return Reader.Tcp("127.0.0.1", Port, TimeSpan.FromSeconds(3));
        }

        public void Dispose()
        {
            if (!process.HasExited) process.Kill();
            process.WaitForExit();
            process.Dispose();
        }
    }

    // Runs body with a reader on a fresh simulator.
    static void WithReader(Action<Reader> body, params string[] simOptions)
    {
        using (var sim = new Sim(simOptions))
        using (var reader = sim.Open())
        {
            body(reader);
        }
    }

    static readonly byte[] Tag1 = Bytes("E20068940000401234567801");
    static readonly byte[] Guarded = Bytes("E20068940000401234567802");  // passwords 11223344 / 55667788
    static readonly byte[] Permalocked = Bytes("303132333435363738393A3B3C3D3E3F");  // user words 0-15 permalocked
    static readonly byte[] Long = Enumerable.Range(0x80, 62).Select(i => (byte)i).ToArray();
    static readonly string[] DemoIsoUiis =
    {
        "E20068940000401234567801", "E20068940000401234567802", "303132333435363738393A3B3C3D3E3F", "",
        "ABCD0001", Hex(Long), "3074257BF7194E4000001A85", "3174257BF4499602D2000000",
    };
    static readonly string[] DemoGbUiis = { "E20000000000000000000001", "E20000000000000000000002", "123456789ABCDEF0" };

    // ---- Tests ----

    static void OpenInfoAndSettingsRoundTrips()
    {
        WithReader(reader =>
        {
            // The reader's first block is the record's second field: a record
            // laid out in reply order would swap model and name.
            DeviceInfo info = reader.Info();
            Equal("UHF-SIM-1000", info.Model, "model (InfoB)");
            Equal("Simulated UHF RFID reader", info.Name, "name (InfoA)");
            Equal("HW 1.2", info.Hardware, "hardware (InfoC)");
            Equal("FW 3.4.5", info.Firmware, "firmware (InfoD)");
            Equal(32, info.InfoA.Length, "InfoA length");
            Equal(12, info.InfoD.Length, "InfoD length");

            // Each setting: read, write a value that differs in every field,
            // read back.  Distinct field values catch fields that trade places.
            var cases = new[]
            {
                Setting("RF power", () => Show(reader.GetRfPower()), () => reader.SetRfPower(new RfPower(0x1B, 0x05)), "1B 05"),
                Setting("frequency", () => Show(reader.GetFrequency()),
                        () => reader.SetFrequency(new Native.UHF_RFID_FreqCfg { freqByte1 = 3, freqWord1 = 0x1234, freqWord2 = 0xBEEF, freqWord3 = 0x0A0B, freqByte2 = 0x7F }),
                        "03 1234 BEEF 0A0B 7F"),
                Setting("antenna", () => reader.GetAntenna().ToString(), () => Equal((byte)2, reader.SetAntenna(2), "antenna the reader reports"), "2"),
                Setting("modu", () => reader.GetModu().ToString(), () => reader.SetModu(1), "1"),
                Setting("duty", () => Show(reader.GetDuty()), () => reader.SetDuty(new Duty(0x21, 0x01020304)), "21 01020304"),
                Setting("sleep time", () => reader.GetSleepTime().ToString("X4"), () => reader.SetSleepTime(0x0456, 9), "0456"),
                Setting("network", () => reader.GetNetwork().ToString(),
                        () => reader.SetNetwork(new NetworkSettings(IPAddress.Parse("10.1.2.3"), IPAddress.Parse("255.255.0.0"), IPAddress.Parse("10.1.0.254"), 6000)),
                        "10.1.2.3, 255.255.0.0, 10.1.0.254, port 6000"),
                Setting("temperature", () => Show(reader.GetTemperature()), () => reader.SetTemperature(new Temperature(40, 7)), "28 07"),
                Setting("RFID type", () => reader.GetRfidType().ToString(), () => reader.SetRfidType(2), "2"),
                Setting("query config of selector 1", () => Show(reader.GetQueryConfig(1)),
                        () => reader.SetQueryConfig(1, new Native.UHF_RFID_QueryCfg { queryParam1 = 1, queryParam2 = 2, queryParam3 = 3 }), "01 02 03"),
                Setting("select/sort of selector 0", () => Show(reader.GetSelectOrSort(0)),
                        () => reader.SetSelectOrSort(0, new SelectOrSortConfig { Param1 = 1, Param2 = 2, Param3 = 3, Param4 = 4, MaskPointer = 0x20, Mask = Bytes("A1B2C3") }),
                        "01 02 03 04 0020 A1B2C3"),
                Setting("GB query", () => Show(reader.GetQuery(true)),
                        () => reader.SetQuery(new Native.UHF_RFID_QueryPrm { sel = 2, session = 1, target = 1 }, true), "02 01 01"),
            };
            foreach (var c in cases)
            {
                string before = c.Get();
                if (before == c.Expected) throw new Exception(c.Name + ": the factory value is already " + before + "; the case proves nothing");
                c.Set();
                Equal(c.Expected, c.Get(), c.Name + " read back");
            }
            // Another selector keeps its own configuration.
            Equal("00 00 00", Show(reader.GetQueryConfig(2)), "query config of selector 2");

            // The state word, and the reboot that keeps the connection open.
            reader.State();
            reader.Reboot();
            Equal("UHF-SIM-1000", reader.Info().Model, "model after a reboot");
        });
    }

    sealed class SettingCase
    {
        public string Name;
        public Func<string> Get;
        public Action Set;
        public string Expected;
    }

    static SettingCase Setting(string name, Func<string> get, Action set, string expected)
    {
        return new SettingCase { Name = name, Get = get, Set = set, Expected = expected };
    }

    static void InventoryYieldsTheDemoTags()
    {
        foreach (bool gb in new[] { false, true })
        {
            WithReader(reader =>
            {
                List<TagRead> reads = reader.Inventory(TimeSpan.FromMilliseconds(600), gb).ToList();
                string family = gb ? "GB" : "ISO";
                InventoryStats stats = reader.LastInventoryStats;
                Equal(reads.Count, stats.Reads, family + ": reads counted");
                Equal(InventoryEnd.Completed, stats.End, family + ": how it ended");
                Equal(0, stats.Damaged, family + ": damaged reports on a clean link");
                string[] expected = gb ? DemoGbUiis : DemoIsoUiis;
                SetEqual(expected, reads.Select(r => r.UiiHex).Distinct(), family + " UIIs seen");
                Check(reads.Count >= 2 * expected.Length, family + ": every tag is read again while the inventory runs (" + reads.Count + " reads)");
                if (!gb)
                {
                    // The PC word's top five bits are the UII length in words:
                    // a report word decoded in the wrong byte order breaks this.
                    foreach (TagRead r in reads)
                        Equal(r.Uii.Length / 2, r.Pc >> 11, "PC length of " + r.UiiHex);
                    Check(reads.Where(r => r.UiiHex == Hex(Permalocked)).All(r => r.Antenna == 2), "the 128-bit tag is seen on antenna 2");
                    Check(reads.Where(r => r.UiiHex == Hex(Tag1)).All(r => r.Antenna == 1), "the first tag is seen on antenna 1");
                    Check(reads.Where(r => r.UiiHex == Hex(Guarded)).All(r => r.Rssi >= 0xB4 && r.Rssi <= 0xBB), "the guarded tag's RSSI");
                }
            });
        }
    }

    // However the enumeration ends, the reader's inventory is stopped: no
    // report is on its way afterwards, and the reader answers at once.
    static void InventoryStopsWhenTheEnumerationEnds()
    {
        var endings = new[]
        {
            new { Name = "break at the first tag", Gb = false, Run = (Func<Reader, bool, int>)BreakAtFirst },
            new { Name = "break at the first GB tag", Gb = true, Run = (Func<Reader, bool, int>)BreakAtFirst },
            new { Name = "exception in the loop body", Gb = false, Run = (Func<Reader, bool, int>)ThrowAtFirst },
            new { Name = "Dispose of the enumerator after one MoveNext", Gb = false, Run = (Func<Reader, bool, int>)DisposeAfterOne },
            new { Name = "run to the end of the duration", Gb = false, Run = (Func<Reader, bool, int>)((r, gb) => r.Inventory(TimeSpan.FromMilliseconds(300), gb).Count()) },
        };
        foreach (var ending in endings)
        {
            WithReader(reader =>
            {
                var clock = Stopwatch.StartNew();
                int reads = ending.Run(reader, ending.Gb);
                Check(reads >= 1, ending.Name + ": a tag was read");
                Check(clock.Elapsed < TimeSpan.FromSeconds(5), ending.Name + ": the 30 s inventory did not run on (" + clock.Elapsed + ")");

                // The library stopped the reader's inventory and says so.
                Equal(InventoryEnd.Completed, reader.LastInventoryStats.End, ending.Name + ": how it ended");
                Check(reader.LastInventoryStats.Reads >= reads, ending.Name + ": reads counted");

                // The reader is usable, for another inventory too.
                Equal("UHF-SIM-1000", reader.Info().Model, ending.Name + ": Info afterwards");
                Check(reader.Inventory(TimeSpan.FromMilliseconds(200), ending.Gb).Any(), ending.Name + ": a second inventory reads tags");
            });
        }
    }

    // One inventory at a time: a second enumeration is refused (the reader is
    // busy) and leaves the first one running.  Disposing the reader under an
    // open enumeration closes the connection; the enumeration's end then has
    // nothing to stop.
    static void InventoriesRunOneAtATime()
    {
        using (var sim = new Sim())
        {
            Reader reader = sim.Open();
            using (IEnumerator<TagRead> outer = reader.Inventory(TimeSpan.FromSeconds(30)).GetEnumerator())
            {
                Check(outer.MoveNext(), "the first inventory reads a tag");
                ReaderException busy = Throws<ReaderException>(() => reader.Inventory(TimeSpan.FromSeconds(1)).GetEnumerator().MoveNext(),
                                                               "a second inventory while one runs");
                Equal("UHF_RFID_ERR_BUSY", busy.Name, "a second inventory while one runs");
                Equal(-100, Throws<ReaderException>(() => reader.Info(), "Info during an inventory").Code, "Info during an inventory");
                Check(outer.MoveNext() && outer.MoveNext(), "the first inventory goes on");
                reader.Dispose();
                Throws<ObjectDisposedException>(() => outer.MoveNext(), "the inventory of a disposed reader");
            }
            using (Reader again = sim.Open())
                Check(again.Inventory(TimeSpan.FromMilliseconds(200)).Any(), "an inventory on a new connection");
        }
    }

    // A call during a background inventory is refused with BUSY at once,
    // not after the inventory's next fetch: over an empty field each fetch
    // holds the reader for its whole wait (100 ms), so 100 refusals that
    // waited for one would take seconds.
    static void BusyIsAnsweredAtOnce()
    {
        using (var sim = new Sim("--no-tags"))
        using (Reader reader = sim.Open())
        {
            reader.StartBackgroundInventory(tag => { });
            System.Threading.Thread.Sleep(300);  // the inventory is in its fetches
            var clock = Stopwatch.StartNew();
            for (int i = 0; i < 100; i++)
                Equal(-100, Throws<ReaderException>(() => reader.Info(), "Info during a background inventory").Code,
                      "Info during a background inventory");
            clock.Stop();
            Console.WriteLine("    BUSY after {0:F3} ms a call (mean of 100)", clock.Elapsed.TotalMilliseconds / 100);
            Check(clock.Elapsed < TimeSpan.FromMilliseconds(500), "100 refusals took " + clock.Elapsed.TotalMilliseconds + " ms");
            reader.StopBackgroundInventory();
            Equal("UHF-SIM-1000", reader.Info().Model, "Info after the inventory");
        }
    }

    // Threads sharing one reader each get their own replies whole.
    static void CallsFromSeveralThreads()
    {
        WithReader(reader =>
        {
            reader.SetRfPower(new RfPower(0x11, 0x22));
            var failures = new List<string>();
            var threads = Enumerable.Range(0, 4).Select(n => new System.Threading.Thread(() =>
            {
                try
                {
                    for (int i = 0; i < 40; ++i)
                    {
                        string got = n % 2 == 0 ? reader.Info().Model : Show(reader.GetRfPower());
                        string want = n % 2 == 0 ? "UHF-SIM-1000" : "11 22";
                        if (got != want) lock (failures) failures.Add("thread " + n + " got " + got);
                    }
                }
                catch (Exception e)
                {
                    lock (failures) failures.Add("thread " + n + ": " + e.Message);
                }
            })).ToList();
            threads.ForEach(t => t.Start());
            threads.ForEach(t => t.Join());
            Equal("", string.Join("; ", failures), "failures of concurrent calls");
        });
    }

    static int BreakAtFirst(Reader reader, bool gb)
    {
        int n = 0;
        foreach (TagRead t in reader.Inventory(TimeSpan.FromSeconds(30), gb))
        {
            ++n;
            break;
        }
        return n;
    }

    static int ThrowAtFirst(Reader reader, bool gb)
    {
        int n = 0;
        try
        {
            foreach (TagRead t in reader.Inventory(TimeSpan.FromSeconds(30), gb))
            {
                ++n;
                throw new InvalidDataException("the application's own failure");
            }
        }
        catch (InvalidDataException)
        {
        }
        return n;
    }

    static int DisposeAfterOne(Reader reader, bool gb)
    {
        IEnumerator<TagRead> e = reader.Inventory(TimeSpan.FromSeconds(30), gb).GetEnumerator();
        int n = e.MoveNext() ? 1 : 0;
        e.Dispose();
        return n;
    }

    // A write to one tag by UII, then a read of every tag: the written tag
    // holds the data, the others do not, and the filter is gone again (all
    // tags answer the read).
    static void WriteThenReadBack()
    {
        var cases = new[]
        {
            new { Family = "ISO", Gb = false, Target = Tag1, All = DemoIsoUiis.Where(u => u != "").ToArray() },
            new { Family = "GB", Gb = true, Target = Bytes(DemoGbUiis[1]), All = DemoGbUiis },
        };
        byte[] data = Encoding.ASCII.GetBytes("Hello, tag!!");
        foreach (var c in cases)
        {
            WithReader(reader =>
            {
                IList<TagReport> written = reader.WriteTag(MemoryBank.User, 2, data, new TagAccess { Gb = c.Gb, Uii = c.Target });
                Equal(1, written.Count, c.Family + ": tags that answered the write");
                Equal(Hex(c.Target), Hex(written[0].Uii), c.Family + ": the tag written");
                Check(written[0].Succeeded, c.Family + ": write result 0x" + written[0].Result.ToString("X2"));

                IList<TagReport> read = reader.ReadTag(MemoryBank.User, 2, data.Length / 2, new TagAccess { Gb = c.Gb });
                var answered = read.Where(r => r.Succeeded).ToList();
                SetEqual(c.All, answered.Select(r => Hex(r.Uii)), c.Family + ": tags that answered the read");
                foreach (TagReport r in answered)
                {
                    bool target = Hex(r.Uii) == Hex(c.Target);
                    Check((Hex(r.Data) == Hex(data)) == target, c.Family + ": data of " + Hex(r.Uii) + " is " + Hex(r.Data));
                }

                IList<TagReport> one = reader.ReadTag(MemoryBank.User, 2, data.Length / 2, new TagAccess { Gb = c.Gb, Uii = c.Target });
                Equal(1, one.Count, c.Family + ": tags that answered a read by UII");
                Equal(Hex(data), Hex(one[0].Data), c.Family + ": data read by UII");
            });
        }

        // A tag aimed at by UII that refuses: its tag error is the failure;
        // on every tag, its report says so and the call succeeds.
        WithReader(reader =>
        {
            ReaderException refused = Throws<ReaderException>(
                () => reader.WriteTag(MemoryBank.User, 0, Bytes("0102"), new TagAccess { Uii = Guarded, Password = new Password(0xDEADBEEF) }),
                "a write by UII with a wrong password");
            Equal("UHF_RFID_ERR_TAG_PRIVILEGES", refused.Name, "tag error of a wrong password");
            IList<TagReport> all = reader.WriteTag(MemoryBank.User, 0, Bytes("0102"), new TagAccess { Password = new Password(0xDEADBEEF) });
            TagReport guarded = all.Single(r => Hex(r.Uii) == Hex(Guarded));
            Check(!guarded.Succeeded, "the guarded tag refuses a write with a wrong password");
            Equal((byte)0x02, guarded.Result, "its tag error");

            Equal(2, reader.BlockWrite(MemoryBank.User, 0, Bytes("A1A2B1B2"), new TagAccess { Uii = Guarded, Password = new Password(0x11223344) }), "words block-written");
            IList<TagReport> back = reader.ReadTag(MemoryBank.User, 0, 2, new TagAccess { Uii = Guarded, Password = new Password(0x11223344) });
            Equal("A1A2B1B2", Hex(back.Single().Data), "block-written words read back");
        });
    }

    static void ErrorsCarryCodeAndName()
    {
        int closedPort;
        var listener = new TcpListener(IPAddress.Loopback, 0);
        listener.Start();
        closedPort = ((IPEndPoint)listener.LocalEndpoint).Port;
        listener.Stop();

        var cases = new[]
        {
            new { What = "a serial port name without a number", Code = -255, Name = "UHF_RFID_ERR_HANDLE", Operation = "uhf_reader_open_serial",
                  Run = (Action<Sim>)(sim => Reader.Serial("COM0").Dispose()) },
            new { What = "a TCP port nobody listens on", Code = -253, Name = "UHF_RFID_ERR_TRANSPORT", Operation = "uhf_reader_open_tcp",
                  Run = (Action<Sim>)(sim => Reader.Tcp("127.0.0.1", closedPort, TimeSpan.FromSeconds(2)).Dispose()) },
            new { What = "a block write into permalocked words", Code = -172, Name = "UHF_RFID_ERR_TAG_MEMORY_LOCKED", Operation = "uhf_reader_block_write",
                  Run = (Action<Sim>)(sim => { using (var r = sim.Open()) r.BlockWrite(MemoryBank.User, 0, Bytes("0102"), new TagAccess { Uii = Permalocked }); }) },
            new { What = "a block write with a wrong password", Code = -174, Name = "UHF_RFID_ERR_TAG_PRIVILEGES", Operation = "uhf_reader_block_write",
                  Run = (Action<Sim>)(sim => { using (var r = sim.Open()) r.BlockWrite(MemoryBank.User, 0, Bytes("0102"), new TagAccess { Uii = Guarded, Password = new Password(0xDEADBEEF) }); }) },
            new { What = "a firmware update the reader never starts", Code = -238, Name = "UHF_RFID_ERR_TIMEOUT", Operation = "uhf_reader_update_firmware",
                  Run = (Action<Sim>)(sim => { using (var r = sim.Open()) r.UpdateFirmware(new byte[300], null, new FirmwareUpdateOptions { StartTimeout = TimeSpan.FromMilliseconds(300) }); }) },
        };
        foreach (var c in cases)
        {
            using (var sim = new Sim("--fw-silent"))
            {
                ReaderException e = Throws<ReaderException>(() => c.Run(sim), c.What);
                Equal(c.Code, e.Code, c.What + ": Code");
                Equal(c.Name, e.Name, c.What + ": Name");
                Equal(c.Operation, e.Operation, c.What + ": Operation");
                Check(e.Message.Contains(c.Name) && e.Message.Contains(c.Code.ToString()), c.What + ": message " + e.Message);
                Check(e.Message.Contains(ResultNames.Meaning(c.Code)), c.What + ": the message says what the code means");
                // The failed call left no reader open behind it.
                using (var again = sim.Open()) Equal("UHF-SIM-1000", again.Info().Model, c.What + ": a reader opens afterwards");
            }
        }

        // Statuses without a code of their own, and codes unknown to the table.
        Equal("UHF_RFID_READER_STATUS", ResultNames.Name(5), "name of a positive status");
        Equal("reader status 0x05", ResultNames.Meaning(5), "meaning of a positive status");
        Equal("UHF_RFID_ERR_UNKNOWN", ResultNames.Name(-246), "name of an unused code");
        Equal("UHF_RFID_ERR_BUSY", ResultNames.Name(-100), "name of the busy code");
        Equal(-241, new ReaderException("X", -241).Code, "Code as given");
        Equal(Native.ResultCode.UHF_RFID_ERR_RESPONSE, new ReaderException("X", -241).Result, "Result as the enum");
    }

    static void PasswordsStayOutOfTexts()
    {
        var password = new Password(0xDEADBEEF);
        var access = new TagAccess { Uii = Guarded, Password = password };
        var texts = new List<string> { password.ToString(), access.ToString() };
        WithReader(reader =>
        {
            try
            {
                reader.BlockWrite(MemoryBank.User, 0, Bytes("0102"), access);
                throw new Exception("a wrong password was accepted");
            }
            catch (ReaderException e)
            {
                texts.Add(e.Message);
                texts.Add(e.ToString());
            }
        });
        foreach (string text in texts)
        {
            foreach (string form in new[] { "DEADBEEF", "deadbeef", "DE AD BE EF", "DE-AD-BE-EF", "3735928559", "222, 173, 190, 239" })
                Check(!text.Contains(form), "the password shows in: " + text);
        }
        Equal("Password(****)", password.ToString(), "Password.ToString");
    }

    // The library takes the path as UTF-16: characters outside ASCII and
    // outside the Basic Multilingual Plane reach the file system whole, and an
    // unpaired surrogate reaches the library as it is (which refuses it), not
    // replaced on the way.
    static void SensitivityTestWritesThroughTheUtf16Path()
    {
        string dir = Path.Combine(Path.GetTempPath(), "uhf-dotnet-" + Process.GetCurrentProcess().Id);
        Directory.CreateDirectory(dir);
        try
        {
            WithReader(reader =>
            {
                const string name = "Empfindlichkeit-\u00FC-\u65E5\u672C-\U0001F4E1.bin";
                string path = Path.Combine(dir, name);
                reader.SensitivityTest(path);
                string[] files = Directory.GetFiles(dir).Select(Path.GetFileName).ToArray();
                Equal(1, files.Length, "files written");
                Equal(name, files[0], "the file's name");
                // The simulator's frames: "SENS", none, 120 x 0x5A, 01 02 03.
                var expected = Encoding.ASCII.GetBytes("SENS").Concat(Enumerable.Repeat((byte)0x5A, 120)).Concat(new byte[] { 1, 2, 3 }).ToArray();
                Equal(Hex(expected), Hex(File.ReadAllBytes(path)), "the file's content");

                ReaderException e = Throws<ReaderException>(() => reader.SensitivityTest(Path.Combine(dir, "half-\uD83D-surrogate.bin")), "an unpaired surrogate");
                Equal("UHF_RFID_ERR_PARAM", e.Name, "an unpaired surrogate");
                Equal(1, Directory.GetFiles(dir).Length, "files after the refused path");

                // A zero character would end the path on its way: the file
                // written would be "cut", not the one named.
                Throws<ArgumentException>(() => reader.SensitivityTest(Path.Combine(dir, "cut") + "\0.bin"), "a path holding a zero character");
                Equal(1, Directory.GetFiles(dir).Length, "files after the path holding a zero character");
            });
        }
        finally
        {
            Directory.Delete(dir, true);
        }
    }

    sealed class ProgressLog : IProgress<FirmwareProgress>
    {
        public readonly List<FirmwareProgress> Seen = new List<FirmwareProgress>();
        public void Report(FirmwareProgress value) { Seen.Add(value); }
    }

    static void FirmwareUpdateReportsProgress()
    {
        var image = new byte[3000];
        new Random(7).NextBytes(image);
        var cases = new[]
        {
            new { Name = "128-byte blocks with CRC", Options = new FirmwareUpdateOptions(), Blocks = 24, Sim = new string[0] },
            new { Name = "1024-byte blocks with the sum", Options = new FirmwareUpdateOptions { BlockSize = 1024, Checksum = true }, Blocks = 3, Sim = new string[0] },
            new { Name = "blocks the reader asks for again (NAK)", Options = new FirmwareUpdateOptions(), Blocks = 24, Sim = new[] { "--fw-nak", "3" } },
            new { Name = "a report of the wrong length", Options = new FirmwareUpdateOptions(), Blocks = 24, Sim = new[] { "--fw-bad-report", "1" } },
        };
        foreach (var c in cases)
        {
            WithReader(reader =>
            {
                var progress = new ProgressLog();
                FirmwareUpdateResult result = reader.UpdateFirmware(image, progress, c.Options);
                Equal(c.Blocks, result.Blocks, c.Name + ": blocks");
                Equal(string.Join(",", Enumerable.Range(0, c.Blocks + 1)), string.Join(",", progress.Seen.Select(p => p.BlocksSent)), c.Name + ": progress");
                Check(progress.Seen.All(p => p.TotalBlocks == c.Blocks), c.Name + ": total in every report");
                // The simulator leaves update mode when it takes the last
                // acknowledgement and drops whatever came in the same read
                // with it, so the next command waits a moment.
                System.Threading.Thread.Sleep(100);
                Equal("UHF-SIM-1000", reader.Info().Model, c.Name + ": the reader answers afterwards");
            }, c.Sim);
        }
    }

    static void LogIsCollectedWhole()
    {
        WithReader(reader =>
        {
            const string text = "boot ok; rf on; 12 tags; rf off;\n";
            foreach (ushort length in new ushort[] { 250, 30 })
            {
                reader.SetLogLength(length);
                string expected = string.Concat(Enumerable.Repeat(text, 10)).Substring(0, length);
                Equal(expected, Encoding.ASCII.GetString(reader.ReadLog()), "log of " + length + " bytes");
            }
        });
    }

    // Two readers in one process, each on its own thread and its own
    // simulator: inventories and settings at the same time, each reader
    // seeing its own values only.
    static void ReadersOnTwoThreadsInOneProcess()
    {
        using (var simA = new Sim())
        using (var simB = new Sim())
        using (Reader a = simA.Open())
        using (Reader b = simB.Open())
        {
            var failures = new List<string>();
            var threads = new[] { a, b }.Select((reader, n) => new System.Threading.Thread(() =>
            {
                try
                {
                    for (int round = 0; round < 5; ++round)
                    {
                        var power = new RfPower((byte)(0x10 * (n + 1) + round), (byte)n);
                        reader.SetRfPower(power);
                        int reads = reader.Inventory(TimeSpan.FromMilliseconds(200)).Count();
                        if (reads < 10) lock (failures) failures.Add("reader " + n + " read " + reads);
                        if (Show(reader.GetRfPower()) != Show(power)) lock (failures) failures.Add("reader " + n + " power " + Show(reader.GetRfPower()));
                    }
                }
                catch (Exception e)
                {
                    lock (failures) failures.Add("reader " + n + ": " + e.Message);
                }
            })).ToList();
            threads.ForEach(t => t.Start());
            threads.ForEach(t => t.Join());
            Equal("", string.Join("; ", failures), "failures of two readers on two threads");
            Equal("14 00", Show(a.GetRfPower()), "reader A's simulator keeps A's value");
            Equal("24 01", Show(b.GetRfPower()), "reader B's simulator keeps B's value");

            a.Dispose();
            a.Dispose();
            Throws<ObjectDisposedException>(() => a.Info(), "a call after Dispose");
            Throws<ObjectDisposedException>(() => a.Inventory(TimeSpan.FromSeconds(1)).Count(), "an inventory after Dispose");
            Equal("UHF-SIM-1000", b.Info().Model, "the other reader after A's Dispose");
        }
    }

    // The CRC case: 2% of the simulator's frames damaged.  The library's
    // loop skips and counts the damaged reports and reads on to the end.
    static void DamagedReportsAreSkippedAndCounted()
    {
        WithReader(reader =>
        {
            int reads = reader.Inventory(TimeSpan.FromSeconds(2)).Count();
            InventoryStats stats = reader.LastInventoryStats;
            Check(reads > 500, "reads on through the damaged reports (" + reads + ")");
            Equal(reads, stats.Reads, "reads counted");
            Check(stats.CrcErrors > 0, "damaged reports counted (" + stats + ")");
            Equal(stats.CrcErrors + stats.Malformed, stats.Damaged, "damaged = CRC errors + malformed");
            Equal(InventoryEnd.Completed, stats.End, "how it ended");
            Console.WriteLine("  2 s at --crc-rate 0.02 --fault-seed 7: " + stats.Reads + " reads, " + stats.CrcErrors +
                              " CRC errors and " + stats.Malformed + " malformed reports skipped");

            // The callback form hands the statistics back itself.
            int seen = 0;
            InventoryStats own = reader.Inventory(TimeSpan.FromSeconds(5), false, t => ++seen < 100);
            Equal(100, own.Reads, "reads of an inventory the callback ended");
            Equal(100, seen, "reads the callback saw");
        }, "--crc-rate", "0.02", "--fault-seed", "7");
    }

    static void BackgroundInventoryStopsFromAnotherThread()
    {
        WithReader(reader =>
        {
            int reads = 0;
            reader.StartBackgroundInventory(t => System.Threading.Interlocked.Increment(ref reads));
            for (int i = 0; i < 300 && System.Threading.Volatile.Read(ref reads) < 30; ++i) System.Threading.Thread.Sleep(10);
            Equal(-100, Throws<ReaderException>(() => reader.GetTemperature(), "a call while it runs").Code, "a call while it runs");
            InventoryStats stats = null;
            var stopper = new System.Threading.Thread(() => stats = reader.StopBackgroundInventory());
            stopper.Start();
            stopper.Join();
            Check(stats.Reads >= 30, "reads of the background inventory (" + stats + ")");
            Equal(System.Threading.Volatile.Read(ref reads), stats.Reads, "reads the callback saw");
            Equal(InventoryEnd.Completed, stats.End, "how it ended");
            Equal("UHF-SIM-1000", reader.Info().Model, "the reader afterwards");
        });
    }

    // The callback may stop its own inventory: from there the stop only asks
    // (its thread cannot be waited for from itself), the library's thread
    // still calls back until it ends, and the stop after it tells what the
    // inventory did.  A collection in between must not take the callbacks.
    static void BackgroundInventoryStopsFromItsCallback()
    {
        WithReader(reader =>
        {
            int reads = 0, stopped = 0;
            reader.StartBackgroundInventory(t =>
            {
                if (System.Threading.Interlocked.Increment(ref reads) != 10) return;
                reader.StopBackgroundInventory();
                stopped = 1;
                GC.Collect();
                GC.WaitForPendingFinalizers();
            });
            // Its end: calls are no longer refused as busy.
            for (int i = 0; i < 500; ++i)
            {
                try
                {
                    reader.GetTemperature();
                    break;
                }
                catch (ReaderException e) when (e.Code == -100)
                {
                    System.Threading.Thread.Sleep(10);
                }
            }
            Equal(1, stopped, "the stop from the callback returned");
            GC.Collect();
            GC.WaitForPendingFinalizers();
            InventoryStats stats = reader.StopBackgroundInventory();
            Equal(System.Threading.Volatile.Read(ref reads), stats.Reads, "reads of the inventory its callback stopped (" + stats + ")");
            Equal(InventoryEnd.Completed, stats.End, "how it ended");
            Equal("UHF-SIM-1000", reader.Info().Model, "the reader afterwards");
        });
    }

    // The tag callback of the inventory on the calling thread runs while
    // the reader streams its reports: a command from there is refused as
    // busy (it would take the reports), and the inventory goes on.
    static void CallFromAnInventoryCallbackIsRefused()
    {
        WithReader(reader =>
        {
            int reads = 0, code = 0;
            InventoryStats stats = reader.Inventory(TimeSpan.FromMilliseconds(300), false, t =>
            {
                if (++reads == 5)
                {
                    try
                    {
                        reader.GetTemperature();
                    }
                    catch (ReaderException e)
                    {
                        code = e.Code;
                    }
                }
                return true;
            });
            Equal(-100, code, "a call from the tag callback");
            Equal(InventoryEnd.Completed, stats.End, "how the inventory ended (" + stats + ")");
            Equal(reads, stats.Reads, "reads the callback saw");
            Check(reads > 5, "reads after the refused call (" + reads + ")");
            Equal("UHF-SIM-1000", reader.Info().Model, "the reader afterwards");
        });
    }

    // The records of the reader objects' C interface: Marshal's sizes equal
    // the header's checks.
    static void RecordsAreLaidOutAsTheHeaderSays()
    {
        string header = Environment.GetEnvironmentVariable("UHF_READER_C_H");
        Check(!string.IsNullOrEmpty(header) && File.Exists(header), "UHF_READER_C_H names include/uhf_rfid/reader_c.h");
        var names = new Dictionary<string, string>
        {
            { "uhf_reader_access", "Access" }, { "uhf_reader_tag_report", "TagReport" },
            { "uhf_reader_inventory_options", "InventoryOptions" }, { "uhf_reader_inventory_stats", "InventoryStats" },
            { "uhf_reader_tag_read", "TagRead" }, { "uhf_reader_firmware_options", "FirmwareOptions" },
            { "uhf_reader_firmware_result", "FirmwareResult" },
        };
        var checks = System.Text.RegularExpressions.Regex.Matches(File.ReadAllText(header), @"UHF_RFID_CHECK_SIZE\((uhf_reader_\w+), (\d+)\)");
        Equal(names.Count, checks.Count, "records with a size check in the header");
        foreach (System.Text.RegularExpressions.Match m in checks)
        {
            Type t = typeof(Reader).Assembly.GetType("UhfRfid.ReaderNative+" + names[m.Groups[1].Value], true);
            Equal(int.Parse(m.Groups[2].Value), System.Runtime.InteropServices.Marshal.SizeOf(t), m.Groups[1].Value + " size");
        }
    }

    // ---- Helpers ----

    static void Check(bool condition, string what)
    {
        if (!condition) throw new Exception("check failed: " + what);
    }

    static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Exception(what + ": expected <" + expected + ">, got <" + actual + ">");
    }

    static void SetEqual(IEnumerable<string> expected, IEnumerable<string> actual, string what)
    {
        Equal(string.Join(" ", expected.OrderBy(s => s, StringComparer.Ordinal)), string.Join(" ", actual.OrderBy(s => s, StringComparer.Ordinal)), what);
    }

    static T Throws<T>(Action action, string what) where T : Exception
    {
        try
        {
            action();
        }
        catch (T e)
        {
            return e;
        }
        throw new Exception(what + ": no " + typeof(T).Name);
    }

    static byte[] Bytes(string hex)
    {
        return Enumerable.Range(0, hex.Length / 2).Select(i => Convert.ToByte(hex.Substring(2 * i, 2), 16)).ToArray();
    }

    static string Hex(byte[] bytes)
    {
        return string.Concat(bytes.Select(b => b.ToString("X2")));
    }

    static string Show(RfPower p) { return p.Power1.ToString("X2") + " " + p.Power2.ToString("X2"); }
    static string Show(Temperature t) { return t.Temp1.ToString("X2") + " " + t.Temp2.ToString("X2"); }
    static string Show(Duty d) { return d.Duty1.ToString("X2") + " " + d.Duty2.ToString("X8"); }
    static string Show(Native.UHF_RFID_FreqCfg f)
    {
        return f.freqByte1.ToString("X2") + " " + f.freqWord1.ToString("X4") + " " + f.freqWord2.ToString("X4") + " " +
               f.freqWord3.ToString("X4") + " " + f.freqByte2.ToString("X2");
    }
    static string Show(Native.UHF_RFID_QueryCfg q) { return q.queryParam1.ToString("X2") + " " + q.queryParam2.ToString("X2") + " " + q.queryParam3.ToString("X2"); }
    static string Show(Native.UHF_RFID_QueryPrm q) { return q.sel.ToString("X2") + " " + q.session.ToString("X2") + " " + q.target.ToString("X2"); }
    static string Show(SelectOrSortConfig s)
    {
        return s.Param1.ToString("X2") + " " + s.Param2.ToString("X2") + " " + s.Param3.ToString("X2") + " " + s.Param4.ToString("X2") + " " +
               s.MaskPointer.ToString("X4") + " " + Hex(s.Mask);
    }
}
