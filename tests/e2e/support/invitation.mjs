// An e-mail invitation as calendar programs send them: a text part and the calendar as a
// "text/calendar" attachment with its METHOD (REQUEST, or CANCEL for a withdrawn meeting).

const stamp = (d) => d.toISOString().replace(/[-:]/g, '').replace(/\.\d{3}/, '');

/** The message text (LF line ends; appendMessages makes them CRLF). */
export function invitationMessage({ uid, title, start, end, method, subject, location = 'Room 4 / Floor 2' }) {
  const cancel = method === 'CANCEL';
  const ics = [
    'BEGIN:VCALENDAR',
    'VERSION:2.0',
    'PRODID:-//Example Corp//Scheduler 4.2//EN',
    `METHOD:${method}`,
    'BEGIN:VEVENT',
    `UID:${uid}`,
    `DTSTAMP:${stamp(new Date())}`,
    `DTSTART:${stamp(start)}`,
    `DTEND:${stamp(end)}`,
    `SUMMARY:${title}`,
    `LOCATION:${location}`,
    'ORGANIZER;CN=Marta Ruiz:mailto:marta@example.test',
    'ATTENDEE;CN=Reader;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:reader@nimbra.test',
    `SEQUENCE:${cancel ? 1 : 0}`,
    `STATUS:${cancel ? 'CANCELLED' : 'CONFIRMED'}`,
    'END:VEVENT',
    'END:VCALENDAR',
  ].join('\n');
  const boundary = `inv-${method.toLowerCase()}`;
  return [
    'From: Marta Ruiz <marta@example.test>',
    'To: reader@nimbra.test',
    `Subject: ${subject}`,
    `Date: ${new Date().toUTCString().replace('GMT', '+0000')}`,
    `Message-ID: <${method.toLowerCase()}.${uid}>`,
    'MIME-Version: 1.0',
    `Content-Type: multipart/mixed; boundary="${boundary}"`,
    '',
    `--${boundary}`,
    'Content-Type: text/plain; charset=utf-8',
    '',
    cancel ? `${title} has been cancelled.` : `You are invited to ${title}.`,
    `--${boundary}`,
    `Content-Type: text/calendar; charset=utf-8; method=${method}; name="invite.ics"`,
    'Content-Disposition: attachment; filename="invite.ics"',
    '',
    ics,
    `--${boundary}--`,
    '',
  ].join('\n');
}
