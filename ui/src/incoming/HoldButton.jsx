// The Accept button. When the request calls for caution it must be held for 1.2 s with the
// pointer, or pressed twice within 3 s from the keyboard; otherwise a click answers.
import { useEffect, useRef, useState } from "react";

export const HOLD_MS = 1200;
export const AGAIN_MS = 3000;

export function HoldButton({ hold, disabled, onAnswer, onHint, children, ...rest }) {
  const [filling, setFilling] = useState(false);
  const timer = useRef(null);
  const again = useRef(null);
  const live = useRef({ disabled, hold });
  live.current = { disabled, hold };

  const stopHold = () => {
    clearTimeout(timer.current);
    timer.current = null;
    setFilling(false);
  };
  const reset = () => {
    stopHold();
    clearTimeout(again.current);
    again.current = null;
  };
  useEffect(() => reset, []); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    reset();
    onHint?.(null);
  }, [disabled, hold]); // eslint-disable-line react-hooks/exhaustive-deps

  const onPointerDown = (e) => {
    if (!hold || disabled || e.button !== 0) return;
    onHint?.("hold");
    setFilling(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setFilling(false);
      if (!live.current.disabled && live.current.hold) onAnswer();
    }, HOLD_MS);
  };
  const onKeyDown = (e) => {
    if (!hold || disabled || (e.key !== "Enter" && e.key !== " ")) return;
    e.preventDefault();
    if (e.repeat) return;
    if (again.current) {
      clearTimeout(again.current);
      again.current = null;
      onHint?.(null);
      onAnswer();
      return;
    }
    onHint?.("again");
    again.current = setTimeout(() => {
      again.current = null;
      onHint?.(null);
    }, AGAIN_MS);
  };
  const onClick = (e) => {
    // A held button answers by its timer; a keyboard "click" is handled by onKeyDown.
    if (hold || disabled) {
      e.preventDefault();
      return;
    }
    onAnswer();
  };

  return (
    <button type="button" {...rest} disabled={disabled} className={`hold-button${filling ? " holding" : ""}`}
      onPointerDown={onPointerDown} onPointerUp={stopHold} onPointerLeave={stopHold} onPointerCancel={stopHold}
      onKeyDown={onKeyDown} onBlur={() => {
        reset();
        onHint?.(null);
      }} onClick={onClick}>
      {hold && <span className="hold-fill" style={{ animationDuration: `${HOLD_MS}ms` }} aria-hidden="true" />}
      <span className="hold-label">{children}</span>
    </button>
  );
}
