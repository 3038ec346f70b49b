// Reads an HdrHistogram interval log with HdrHistogram's own reader and holds
// each interval against our figures of the same second (zarvel --percentiles
// 1s): the count exactly, the max and p99 as values HdrHistogram cannot tell
// apart at its 3 digits. The samples are chosen so that HdrHistogram's p99
// (rank round(0.99 n)) and the nearest rank (rank ceil(0.99 n)) are one.
//   java -cp hdrhistogram.jar HdrLogCheck.java LOG.hlog PERCENTILES.csv SAMPLES
import java.io.BufferedReader;
import java.io.FileReader;
import java.time.OffsetDateTime;
import java.util.HashMap;
import java.util.Map;
import org.HdrHistogram.EncodableHistogram;
import org.HdrHistogram.Histogram;
import org.HdrHistogram.HistogramLogReader;

public class HdrLogCheck {
    public static void main(String[] args) throws Exception {
        Map<Long, String[]> ours = new HashMap<>();
        try (BufferedReader csv = new BufferedReader(new FileReader(args[1]))) {
            String header = csv.readLine();
            if (header == null || !header.startsWith("start,end,count,")) fail("no header in " + args[1]);
            for (String line; (line = csv.readLine()) != null;) {
                String[] cells = line.split(",");
                ours.put(OffsetDateTime.parse(cells[0]).toInstant().toEpochMilli(), cells);
            }
        }
        long expectedSamples = Long.parseLong(args[2]);
        HistogramLogReader reader = new HistogramLogReader(args[0]);
        int intervals = 0;
        long samples = 0;
        for (EncodableHistogram read; (read = reader.nextIntervalHistogram()) != null;) {
            Histogram h = (Histogram) read;
            ++intervals;
            samples += h.getTotalCount();
            String[] cells = ours.get(h.getStartTimeStamp());
            if (cells == null) fail("an interval at " + h.getStartTimeStamp() + " ms that --percentiles 1s has not");
            if (h.getEndTimeStamp() - h.getStartTimeStamp() != 1000)
                fail("an interval of " + (h.getEndTimeStamp() - h.getStartTimeStamp()) + " ms");
            long count = Long.parseLong(cells[2]);
            long p99 = Math.round(Double.parseDouble(cells[4]) * 1e9);
            long max = Math.round(Double.parseDouble(cells[6]) * 1e9);
            String at = cells[0] + ": ";
            if (h.getTotalCount() != count) fail(at + "count " + h.getTotalCount() + ", ours " + count);
            if (!h.valuesAreEquivalent(h.getMaxValue(), max)) fail(at + "max " + h.getMaxValue() + " ns, ours " + max);
            long hdrP99 = h.getValueAtPercentile(99.0);
            if (!h.valuesAreEquivalent(hdrP99, p99)) fail(at + "p99 " + hdrP99 + " ns, ours " + p99);
        }
        if (intervals != ours.size()) fail(intervals + " intervals, and " + ours.size() + " windows of ours");
        if (samples != expectedSamples) fail(samples + " samples, not " + expectedSamples);
        System.out.println("ok: " + intervals + " intervals, " + samples + " samples");
    }

    static void fail(String what) {
        System.err.println("FAIL: " + what);
        System.exit(1);
    }
}
